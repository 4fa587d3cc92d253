// End-to-end walk through the server in a real browser on a phone-sized screen:
// the journal before the month's first command, the site's icon, command page,
// confirmation, journal, command names with an accent or a space, the bare address,
// a double tap, a reloaded confirmation, a slow link and a request in parts, a
// command whose file is gone, pages loaded in a row, wrong answer, page sent twice,
// a large screen in the dark variant. Then a second start in a fresh folder that holds
// a certificate made for 127.0.0.1: the certificate served and its fingerprint, and
// over HTTPS the journal, the command page, a right answer, the bare address, the
// same bytes as the plain port, and neither file of the pair served.
// Usage: node parcours.mjs <build folder>   (the folder that holds the built torvane)
// Screenshots, the server's output and the month's files go to <build>/e2e-artifacts/
// (those of the HTTPS start named https-...).
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';

const ici = path.dirname(fileURLToPath(import.meta.url));
const racine = path.resolve(ici, '..', '..');
const rep_build = path.resolve(process.argv[2] ?? path.join(racine, 'build'));
const rep_artefacts = path.join(rep_build, 'e2e-artifacts');

// A name with an accent shows whether the pages' declared encoding matches their bytes.
const nom_site = 'Maison Hélène';
const formule = '1+2*3+6';
const ecran = { width: 390, height: 844 };
const delai_action_ms = 15000;
const delai_total_ms = 100000;
// Command files written beside the installed examples: names with an accent (UTF-8
// on disk) or a single space, and one removed once the server has listed it. Each
// appends a line to its own marker file in the commands folder.
const commandes = {
  arrosage: { nom: 'arrosage_été.bat', marque: 'arrosage.log' },
  volet: { nom: 'volet salon.bat', marque: 'volet_salon.log' },
  portail: { nom: 'portail_ouvrir.bat', marque: 'portail.log' },
};
const drapeaux_chromium = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The answer to a code: digits named by position (1..6), joined by + or *, strictly
// from left to right with no precedence; a position outside 1..6 counts as 0.
function calcule_reponse(formule_texte, code) {
  const chiffre = (c) => (c >= '1' && c <= '6' ? Number(code[Number(c) - 1]) : 0);
  let resultat = chiffre(formule_texte[0]);
  for (let j = 1; j < formule_texte.length; j += 2) {
    const operande = chiffre(formule_texte[j + 1]);
    if (formule_texte[j] === '+') resultat += operande;
    else if (formule_texte[j] === '*') resultat *= operande;
  }
  return resultat;
}

function cherche_dans_path(nom) {
  for (const dossier of (process.env.PATH ?? '').split(path.delimiter)) {
    const chemin = path.join(dossier, nom);
    try {
      fs.accessSync(chemin, fs.constants.X_OK);
      return chemin;
    } catch { /* next folder */ }
  }
  return null;
}

function port_libre() {
  return new Promise((resoudre, rejeter) => {
    const serveur = net.createServer();
    serveur.on('error', rejeter);
    serveur.listen(0, '127.0.0.1', () => {
      const { port } = serveur.address();
      serveur.close(() => resoudre(port));
    });
  });
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `condition` every 100 ms, at most `essais` times; its last value.
async function attends(condition, essais = 50) {
  for (let i = 0; i < essais; i++) {
    const valeur = await condition();
    if (valeur) return valeur;
    await pause(100);
  }
  return condition();
}

// A connection to the server at `base`; over https it trusts the certificate `ca`
// alone, for the name 127.0.0.1. `pret` runs once it can carry a request.
function connecte(base, ca, pret) {
  const { protocol, hostname, port } = new URL(base);
  return protocol === 'https:'
    ? tls.connect({ host: hostname, port: Number(port), ca }, pret)
    : net.connect({ host: hostname, port: Number(port) }, pret);
}

// Ends a connection of ours. A TLS one says close_notify first, as a client that is
// done does, and is cut if the server has not closed a second later.
function ferme(prise) {
  if (prise instanceof tls.TLSSocket && !prise.destroyed) {
    prise.end();
    setTimeout(() => prise.destroy(), 1000).unref();
  } else {
    prise.destroy();
  }
}

// Whether our server answers on `port` (over TLS when `ca` is given): another program
// may have taken the port between its choice and the server's start.
function repond_comme_serveur(port, ca = null) {
  return new Promise((resoudre) => {
    let recu = '';
    const sonde = connecte(`${ca ? 'https' : 'http'}://127.0.0.1:${port}`, ca,
      () => sonde.write('GET /t_err.htm HTTP/1.0\r\n\r\n'));
    const fin = (oui) => { ferme(sonde); resoudre(oui); };
    sonde.setTimeout(2000, () => fin(false));
    sonde.on('data', (octets) => {
      recu += octets.toString('latin1');
      if (recu.includes('Demande refus')) fin(true);
    });
    sonde.on('error', () => fin(false));
    sonde.on('end', () => fin(recu.includes('Demande refus')));
  });
}

// The program folder: the built program and the installation data.
function prepare_dossier(dossier) {
  fs.copyFileSync(path.join(rep_build, 'torvane'), path.join(dossier, 'torvane'));
  fs.chmodSync(path.join(dossier, 'torvane'), 0o755);
  fs.cpSync(path.join(racine, 'data'), dossier, { recursive: true });
  for (const { nom, marque } of Object.values(commandes)) {
    fs.writeFileSync(path.join(dossier, 'actions', nom), `#!/bin/sh\necho lancement >> ${marque}\n`, { mode: 0o755 });
  }
}

// The settings: the site name, the port, the formula and the commands folder; the
// HTTPS port when one is given.
function ecrit_reglages(dossier, port, port_tls = null) {
  const lignes = ['[WEB]', `source=${nom_site}`, `port_ecoute=${port}`,
    `formule secrete=${formule}`, `repertoire commande=${path.join(dossier, 'actions')}/`];
  if (port_tls !== null) lignes.push(`port_tls=${port_tls}`);
  fs.writeFileSync(path.join(dossier, 'torvane.ini'), Buffer.from(lignes.join('\r\n') + '\r\n', 'latin1'));
}

// Starts the program windowless; its output goes to `nom_sortie` among the
// artefacts, and the server's `sortie()` reads what this start wrote there.
function demarre_serveur(dossier, nom_sortie = 'torvane.log') {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const chemin_sortie = path.join(rep_artefacts, nom_sortie);
  const sortie = fs.openSync(chemin_sortie, 'a');
  const debut = fs.fstatSync(sortie).size;
  const enfant = spawn(path.join(dossier, 'torvane'), [], { cwd: dossier, env, stdio: ['ignore', sortie, sortie] });
  fs.closeSync(sortie);
  const serveur = { enfant, termine: false,
    sortie: () => fs.readFileSync(chemin_sortie).subarray(debut).toString('utf8') };
  serveur.fin = new Promise((resoudre) => enfant.on('exit', (code, signal) => {
    serveur.termine = true;
    resoudre({ code, signal });
  }));
  return serveur;
}

// Starts the server on a free port, and with `ca` (the folder's certificate) on a
// second one for HTTPS. A server that cannot listen on its port ends at once; one
// that cannot open its HTTPS port goes on without it. Either way other ports are
// tried. The running server and its ports.
async function demarre_sur_port_libre(dossier, { ca = null, sortie } = {}) {
  for (let essai = 0; essai < 3; essai++) {
    const port = await port_libre();
    let port_tls = null;
    while (ca && (port_tls === null || port_tls === port)) port_tls = await port_libre();
    ecrit_reglages(dossier, port, port_tls);
    const serveur = demarre_serveur(dossier, sortie);
    const pret = await attends(async () => serveur.termine
      || (await repond_comme_serveur(port) && (!ca || await repond_comme_serveur(port_tls, ca))));
    if (pret && !serveur.termine) return { serveur, port, port_tls };
    if (!serveur.termine) serveur.enfant.kill('SIGKILL');
    await serveur.fin;
  }
  throw new Error('the server does not start (see torvane.log)');
}

// The month's file of the program folder whose name matches `motif`, as Latin-1 text.
function fichier_du_mois(dossier, motif) {
  const nom = fs.readdirSync(dossier).find((n) => motif.test(n));
  return nom ? fs.readFileSync(path.join(dossier, nom), 'latin1') : '';
}

// The month's text journal, the error log.
const journal_texte = (dossier) => fichier_du_mois(dossier, /^journal_\d{4}-\d{2}\.txt$/);
const journal_erreurs = (dossier) => fichier_du_mois(dossier, /^\d{4}-\d{2}_erreur\.txt$/);

// The text journal's lines that say `statut` for the command named `nom`.
function lignes_journal(dossier, statut, nom) {
  return journal_texte(dossier).split('\r\n')
    .filter((l) => l.endsWith(` pour  commande : ${nom}`) && l.split('***')[1]?.trim().startsWith(`${statut} `)).length;
}

// How many times a command of `commandes` ran: the lines of its marker file.
function lancements(dossier, { marque }) {
  const chemin = path.join(dossier, 'actions', marque);
  return fs.existsSync(chemin) ? fs.readFileSync(chemin, 'latin1').split('\n').filter(Boolean).length : 0;
}

// Opens the command page (or the page at `chemin`) and reads the code that follows
// the marker comment. The server keeps the connection open for seconds after the
// page, so this waits for the content, never for the load event.
async function ouvre_page_commande(page, base, chemin = '/domotique.htm') {
  await page.goto(`${base}${chemin}`, { waitUntil: 'commit' });
  await page.locator('button[type=submit]').waitFor();
  const code = await page.waitForFunction(() => {
    const parcours = document.createTreeWalker(document.body, NodeFilter.SHOW_COMMENT);
    for (let n = parcours.nextNode(); n; n = parcours.nextNode()) {
      // "<!--clef-->": the comment's text is the marker less the dashes that close it.
      const suivant = n.data === 'clef' ? n.nextSibling : null;
      if (suivant && /^[1-9]{6}$/.test(suivant.textContent)) return suivant.textContent;
    }
    return null;
  });
  return code.jsonValue();
}

// Readable without zooming: the layout is as wide as the screen (the viewport
// declaration works), nothing sticks out sideways, the text is large enough.
async function verifie_lisible(page, quoi) {
  const m = await page.evaluate(() => ({
    vue: window.innerWidth,
    contenu: document.documentElement.scrollWidth,
    police: parseFloat(getComputedStyle(document.body).fontSize),
    jeu: document.characterSet,
  }));
  assert.equal(m.vue, ecran.width, `${quoi}: the page is laid out ${m.vue} px wide, not at the screen's width`);
  assert.ok(m.contenu <= m.vue, `${quoi}: content ${m.contenu} px wide scrolls sideways`);
  assert.ok(m.police >= 16, `${quoi}: body text of ${m.police} px`);
  // Browsers read a page declared iso-8859-1 as windows-1252.
  assert.equal(m.jeu, 'windows-1252', `${quoi}: read as ${m.jeu}, not as iso-8859-1`);
}

// A control a thumb can hit: at least 48 px high and lying inside the screen.
async function verifie_cible_tactile(locator, quoi) {
  const boite = await locator.boundingBox();
  assert.ok(boite, `${quoi}: not shown`);
  assert.ok(boite.height >= 48, `${quoi}: ${boite.height} px high`);
  assert.ok(boite.width >= ecran.width / 2, `${quoi}: ${boite.width} px wide`);
  assert.ok(boite.x >= 0 && boite.x + boite.width <= ecran.width, `${quoi}: outside the screen`);
}

async function remplit_formulaire(page, commande, reponse) {
  await page.locator('select[name=Device]').selectOption({ label: commande });
  await page.locator('input[name=Code]').fill(String(reponse));
}

const envoie = (page) => page.locator('button[type=submit]').click();

// The green confirmation of `commande`; `message` tells a first acceptance from the
// same form sent again.
async function verifie_confirmation(page, commande, message = 'a été prise en compte') {
  await page.getByText(message).waitFor();
  const fond = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(fond, 'rgb(0, 255, 0)', `${commande}: the confirmation is not green`);
  assert.ok((await page.locator('body').innerText()).includes(`commande: ${commande}`),
    `${commande}: the confirmation names another command`);
}

// Opens the command page, answers its code right for `commande` and sends it; the
// confirmation is awaited.
async function commande_acceptee(page, base, commande) {
  const code = await ouvre_page_commande(page, base);
  await remplit_formulaire(page, commande, calcule_reponse(formule, code));
  await envoie(page);
  await verifie_confirmation(page, commande);
}

// Sends `parties` on one connection to the server, `ecart_ms` apart; the answer as
// Latin-1 text once it holds the end of a page (with `entiere`, once the server
// closed) or the server closed. Over https, `ca` is the one certificate trusted.
function requete_brute(base, parties, ecart_ms = 0, { ca = null, entiere = false } = {}) {
  return new Promise((resoudre) => {
    let recu = '';
    const prise = connecte(base, ca, async () => {
      for (const [i, partie] of parties.entries()) {
        if (i > 0) await pause(ecart_ms);
        prise.write(partie);
      }
    });
    const fin = () => { ferme(prise); resoudre(recu); };
    prise.setTimeout(delai_action_ms, fin);
    prise.on('data', (octets) => {
      recu += octets.toString('latin1');
      if (!entiere && recu.includes('</html>')) fin();
    });
    prise.on('close', fin);
    prise.on('error', fin);
  });
}

async function verifie_page_erreur(page, quoi) {
  await page.getByRole('heading', { name: 'Demande refusée' }).waitFor();
  await verifie_lisible(page, quoi);
  await verifie_cible_tactile(page.locator('a[href="domotique.htm"]'), `${quoi}, link back`);
}

// Screenshots of the HTTPS start are named https-...
let prefixe_captures = '';

function capture(page, nom) {
  return page.screenshot({ path: path.join(rep_artefacts, `${prefixe_captures}${nom}`), fullPage: true });
}

// Each scenario gets the browser context, the server's address and its folder. Those
// marked { https: true } run again over HTTPS, against a server of their own.
const scenarios = [
  ['journal before the month\'s first command: the page with no entries', async ({ contexte, base }) => {
    const page = await contexte.newPage();
    await page.goto(`${base}/journal.htm`, { waitUntil: 'commit' });
    await page.getByText(`Journal ${nom_site}`).waitFor();
    assert.equal(await page.locator('hr').count(), 2);
    assert.doesNotMatch(await page.locator('body').innerText(), /pour\s+commande/);
    await capture(page, 'journal-vide.png');
    await page.close();
  }, { https: true }],

  ['the site\'s icon, byte for byte, linked by the command page', async ({ contexte, base }) => {
    const reponse = await contexte.request.get(`${base}/favicon.ico`);
    assert.equal(reponse.status(), 200);
    assert.ok((await reponse.body()).equals(fs.readFileSync(path.join(racine, 'data', 'favicon.ico'))),
      'favicon.ico differs from data/favicon.ico');
    const page = await contexte.newPage();
    await ouvre_page_commande(page, base);
    assert.equal(await page.locator('link[rel=icon]').getAttribute('href'), 'favicon.ico');
    const reponse_champ = page.locator('input[name=Code]');
    assert.equal(await reponse_champ.getAttribute('enterkeyhint'), 'send');
    assert.equal(await reponse_champ.evaluate((e) => e.autofocus), true);
    assert.match(await page.locator('body').innerText(), /Le journal liste les commandes de ce mois\./);
    await page.close();
  }],

  ['right answer: confirmation, command launched, journal entry', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const code = await ouvre_page_commande(page, base);
    await verifie_lisible(page, 'command page');
    await page.getByRole('heading', { name: nom_site }).waitFor();
    const options = await page.locator('select[name=Device] option').allTextContents();
    assert.deepEqual(options, ['arrosage_été.bat', 'eclairage_salon.bat', 'portail_ouvrir.bat', 'volet salon.bat',
      'volets_fermer.bat']);
    await verifie_cible_tactile(page.locator('select[name=Device]'), 'command list');
    await verifie_cible_tactile(page.locator('input[name=Code]'), 'code field');
    await verifie_cible_tactile(page.locator('button[type=submit]'), 'submit button');
    await verifie_cible_tactile(page.locator('a[href="journal.htm"]'), 'journal link');
    assert.equal(await page.locator('input[name=Code]').getAttribute('inputmode'), 'numeric');

    await remplit_formulaire(page, 'volets_fermer.bat', calcule_reponse(formule, code));
    await capture(page, 'page-commande.png');
    await envoie(page);
    await page.getByText('a été prise en compte').waitFor();
    const fond = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(fond, 'rgb(0, 255, 0)', 'the confirmation is not green');
    assert.match(await page.locator('body').innerText(), /commande: volets_fermer\.bat/);
    await capture(page, 'confirmation.png');

    const lance = await attends(() => fichier_du_mois(path.join(dossier, 'actions'), /^exemple_actions\.log$/)
      .includes('fermeture des volets'));
    assert.ok(lance, 'the chosen command did not run');
    // The entry is written just after the confirmation went out; the journal page
    // is asked for once it is on disk.
    assert.ok(await attends(() => fichier_du_mois(dossier, /^journal_\d{4}-\d{2}\.htm$/).includes('volets_fermer.bat')),
      'no journal entry on disk');
    await page.locator('a[href="journal.htm"]').click();
    await page.getByText(`Journal ${nom_site}`).waitFor();
    assert.match(await page.locator('body').innerText(), /\bOK\s+pour\s+commande : volets_fermer\.bat/);
    await capture(page, 'journal.png');
    await page.close();
  }, { https: true }],

  ['command files named with an accent or a space: chosen, launched, journalled under their own names', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    for (const commande of [commandes.arrosage, commandes.volet]) {
      const avant = lancements(dossier, commande);
      const lignes = lignes_journal(dossier, 'OK', commande.nom);
      await commande_acceptee(page, base, commande.nom);
      await capture(page, `confirmation-${path.basename(commande.marque, '.log')}.png`);
      assert.ok(await attends(() => lancements(dossier, commande) === avant + 1), `${commande.nom} did not run`);
      assert.ok(await attends(() => lignes_journal(dossier, 'OK', commande.nom) === lignes + 1),
        `no OK line for ${commande.nom} in the text journal`);
    }
    await page.goto(`${base}/journal.htm`, { waitUntil: 'commit' });
    await page.getByText(`Journal ${nom_site}`).waitFor();
    const texte = (await page.locator('body').innerText()).replace(/\s+/g, ' ');
    for (const { nom } of [commandes.arrosage, commandes.volet]) {
      assert.ok(texte.includes(`OK pour commande : ${nom}`), `the journal page does not show ${nom}`);
    }
    await page.close();
  }],

  ['the bare address: the command page, whose form is accepted', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const code = await ouvre_page_commande(page, base, '/');
    await page.getByRole('heading', { name: nom_site }).waitFor();
    await verifie_lisible(page, 'command page at the bare address');
    const avant = lancements(dossier, commandes.volet);
    await remplit_formulaire(page, commandes.volet.nom, calcule_reponse(formule, code));
    await envoie(page);
    await verifie_confirmation(page, commandes.volet.nom);
    assert.ok(await attends(() => lancements(dossier, commandes.volet) === avant + 1), 'the command did not run');
    await page.close();
  }, { https: true }],

  ['a double tap on the send button: one sending, one launch, a confirmation', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const code = await ouvre_page_commande(page, base);
    await remplit_formulaire(page, commandes.volet.nom, calcule_reponse(formule, code));
    const avant = lancements(dossier, commandes.volet);
    const lignes_avant = lignes_journal(dossier, 'OK', commandes.volet.nom);
    let envois = 0;
    page.on('request', (r) => { if (r.method() === 'POST') envois++; });
    // Two taps straight at the button, without waiting for it to take the second.
    const boite = await page.locator('button[type=submit]').boundingBox();
    const [x, y] = [boite.x + boite.width / 2, boite.y + boite.height / 2];
    await page.touchscreen.tap(x, y);
    await page.touchscreen.tap(x, y);
    await verifie_confirmation(page, commandes.volet.nom, /a (déjà )?été prise en compte/);
    assert.ok(await attends(() => lancements(dossier, commandes.volet) === avant + 1), 'the command did not run');
    // Room for a second launch to show up.
    await pause(500);
    assert.equal(envois, 1, 'the second tap sent the form again');
    assert.equal(lancements(dossier, commandes.volet), avant + 1, 'the command ran twice');
    assert.equal(lignes_journal(dossier, 'OK', commandes.volet.nom), lignes_avant + 1);
    await page.close();
  }],

  ['the confirmation reloaded: the form sent again is confirmed again, nothing launched, journalled or logged', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const avant = lancements(dossier, commandes.arrosage) + 1;
    const lignes = lignes_journal(dossier, 'OK', commandes.arrosage.nom) + 1;
    await commande_acceptee(page, base, commandes.arrosage.nom);
    assert.ok(await attends(() => lancements(dossier, commandes.arrosage) === avant), 'the command did not run');
    assert.ok(await attends(() => lignes_journal(dossier, 'OK', commandes.arrosage.nom) === lignes), 'no journal line');
    const fichiers = () => ({ texte: journal_texte(dossier), html: fichier_du_mois(dossier, /^journal_\d{4}-\d{2}\.htm$/),
      erreurs: journal_erreurs(dossier) });
    // What the launch writes once its script has ended is on disk before the reload.
    let etat = fichiers();
    await attends(async () => {
      await pause(300);
      const maintenant = fichiers();
      const stable = JSON.stringify(maintenant) === JSON.stringify(etat);
      etat = maintenant;
      return stable;
    }, 20);
    // A reload of a POST's result resends its form.
    const renvoi = page.waitForRequest((r) => r.method() === 'POST' && r.postData()?.startsWith('Device='));
    await page.reload({ waitUntil: 'commit' });
    await renvoi;
    await verifie_confirmation(page, commandes.arrosage.nom, 'a déjà été prise en compte');
    await capture(page, 'confirmation-renvoyee.png');
    await pause(500);
    assert.equal(lancements(dossier, commandes.arrosage), avant, 'the form sent again ran the command again');
    const apres = fichiers();
    assert.equal(apres.texte, etat.texte, 'the form sent again wrote a text journal line');
    assert.equal(apres.html, etat.html, 'the form sent again wrote a journal page entry');
    assert.equal(apres.erreurs, etat.erreurs, 'the form sent again wrote an error-log entry');
    await page.close();
  }],

  ['a slow link: a right answer sent over it is accepted and launched', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const cdp = await contexte.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: 300, downloadThroughput: 8 * 1024, uploadThroughput: 1024 });
    const avant = lancements(dossier, commandes.volet);
    await commande_acceptee(page, base, commandes.volet.nom);
    assert.ok(await attends(() => lancements(dossier, commandes.volet) === avant + 1), 'the command did not run');
    await cdp.detach();
    await page.close();
  }],

  ['a request in parts: a form whose body comes a second after its headers is accepted', async ({ base, dossier }) => {
    const page_commande = await requete_brute(base, ['GET /domotique.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n']);
    const code = page_commande.match(/<!--clef-->([1-9]{6})/)?.[1];
    assert.ok(code, 'no code on the command page');
    const corps = `Device=${encodeURIComponent(commandes.volet.nom).replace(/%20/g, '+')}&Code=${calcule_reponse(formule, code)}`;
    const { host } = new URL(base);
    const tete = [`POST /domotique.htm HTTP/1.1`, `Host: ${host}`, `Referer: ${base}/domotique.htm`,
      'Content-Type: application/x-www-form-urlencoded', `Content-Length: ${corps.length}`, '', ''].join('\r\n');
    const avant = lancements(dossier, commandes.volet);
    const reponse = await requete_brute(base, [tete, corps], 1000);
    assert.match(reponse, /a été prise en compte/, `not accepted:\n${reponse.slice(0, 400)}`);
    assert.ok(await attends(() => lancements(dossier, commandes.volet) === avant + 1), 'the command did not run');
  }],

  ['a command whose file is gone since the start: the orange page says why, nothing runs', async ({ contexte, base, dossier }) => {
    fs.rmSync(path.join(dossier, 'actions', commandes.portail.nom));
    const page = await contexte.newPage();
    const code = await ouvre_page_commande(page, base);
    await remplit_formulaire(page, commandes.portail.nom, calcule_reponse(formule, code));
    await envoie(page);
    await page.getByText('La commande n\'a pas pu être lancée').waitFor();
    const fond = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(fond, 'rgb(255, 153, 0)', 'the page is not orange');
    assert.match(await page.locator('body').innerText(), /lancée\s*: fichier introuvable/);
    await capture(page, 'commande-non-lancee.png');
    assert.ok(await attends(() => lignes_journal(dossier, 'Erreur2', commandes.portail.nom) === 1),
      'no Erreur2 line in the text journal');
    assert.equal(lancements(dossier, commandes.portail), 0);
    await page.close();
  }],

  ['the journal page and the confirmation 20 times each: no error-log entry', async ({ contexte, base, dossier }) => {
    const erreurs_avant = journal_erreurs(dossier);
    const page = await contexte.newPage();
    for (let i = 0; i < 20; i++) {
      await page.goto(`${base}/journal.htm`, { waitUntil: 'commit' });
      await page.getByText(`Journal ${nom_site}`).waitFor();
    }
    const avant = lancements(dossier, commandes.volet);
    for (let i = 0; i < 20; i++) await commande_acceptee(page, base, commandes.volet.nom);
    assert.ok(await attends(() => lancements(dossier, commandes.volet) === avant + 20),
      `${lancements(dossier, commandes.volet) - avant} launches for 20 accepted submissions`);
    await page.close();
    // Room for the closes of the last connections.
    await pause(1000);
    const nouvelles = journal_erreurs(dossier).slice(erreurs_avant.length);
    assert.equal(nouvelles, '', `error-log entries:\n${nouvelles}`);
  }],

  ['wrong answer: error page, refusal logged and journalled', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const code = await ouvre_page_commande(page, base);
    await remplit_formulaire(page, 'eclairage_salon.bat', calcule_reponse(formule, code) + 1);
    await envoie(page);
    await verifie_page_erreur(page, 'error page');
    await capture(page, 'erreur.png');
    assert.ok(await attends(() => /NOK_erreur code\s+pour\s+commande : eclairage_salon\.bat/
      .test(fichier_du_mois(dossier, /^journal_\d{4}-\d{2}\.txt$/))), 'no refusal in the journal');
    const erreurs = fichier_du_mois(dossier, /^\d{4}-\d{2}_erreur\.txt$/);
    assert.match(erreurs, /code non accepté /);
    // Neither the icon nor the journal before the first command is a fault.
    assert.doesNotMatch(erreurs, /favicon|journal\.htm/);
    assert.doesNotMatch(fichier_du_mois(path.join(dossier, 'actions'), /^exemple_actions\.log$/), /eclairage salon/);
    await page.close();
  }],

  ['a page sent again: the same form confirmed again and run once, another command refused', async ({ contexte, base, dossier }) => {
    // The wrong answer before paused this address for a second: a submission sent
    // during the pause would be refused unchecked.
    await new Promise((fin) => setTimeout(fin, 1100));
    const page = await contexte.newPage();
    const code = await ouvre_page_commande(page, base);
    // The page stays open while its form goes to a new tab each time, as when a
    // user sends the same page again.
    await page.evaluate(() => { document.forms[0].target = '_blank'; });
    const premier = contexte.waitForEvent('page');
    await remplit_formulaire(page, 'eclairage_salon.bat', calcule_reponse(formule, code));
    await envoie(page);
    const confirmation = await premier;
    await confirmation.getByText('a été prise en compte').waitFor();
    const journal_actions = () => fichier_du_mois(path.join(dossier, 'actions'), /^exemple_actions\.log$/);
    assert.ok(await attends(() => journal_actions().includes('eclairage salon')), 'the first sending did not run');
    const volets_avant = journal_actions().match(/fermeture des volets/g)?.length ?? 0;
    // The page stays where it was, its button resting: a second tap sends nothing.
    assert.ok(await page.locator('button[type=submit]').isDisabled(), 'the send button still takes taps');

    // The same form sent again all the same, as from a copy of the page: confirmed
    // again, not run again.
    const second = contexte.waitForEvent('page');
    await page.evaluate(() => document.forms[0].requestSubmit());
    const encore = await second;
    await verifie_confirmation(encore, 'eclairage_salon.bat', 'a déjà été prise en compte');

    // The same page for another command: its code is spent.
    const troisieme = contexte.waitForEvent('page');
    await page.locator('select[name=Device]').selectOption({ label: 'volets_fermer.bat' });
    await page.evaluate(() => document.forms[0].requestSubmit());
    const refus = await troisieme;
    await verifie_page_erreur(refus, 'the page sent again for another command');
    // Room for a second launch to show up.
    await pause(500);
    assert.equal(journal_actions().match(/eclairage salon/g).length, 1, 'the command ran twice');
    assert.equal(journal_actions().match(/fermeture des volets/g)?.length ?? 0, volets_avant,
      'a spent page launched another command');
    await Promise.all([refus.close(), encore.close(), confirmation.close(), page.close()]);
  }],

  ['a large screen in the dark: the page keeps a reading width, dark colours', async ({ navigateur, base }) => {
    const large = await navigateur.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'dark', locale: 'fr-FR' });
    large.setDefaultTimeout(delai_action_ms);
    try {
      const page = await large.newPage();
      await ouvre_page_commande(page, base);
      const m = await page.evaluate(() => ({
        formulaire: document.forms[0].getBoundingClientRect().width,
        fond: getComputedStyle(document.body).backgroundColor,
      }));
      assert.ok(m.formulaire <= 600, `the form is ${m.formulaire} px wide on a 1280 px screen`);
      const [r, v, b] = m.fond.match(/\d+/g).map(Number);
      assert.ok(r + v + b < 150, `the dark variant has a light background ${m.fond}`);
      await capture(page, 'page-commande-sombre-large.png');
    } finally {
      await large.close();
    }
  }],
];

// The certificate's SHA-256 fingerprint as openssl gives it: AB:CD:...
function empreinte_openssl(certificat) {
  const texte = execFileSync('openssl', ['x509', '-noout', '-fingerprint', '-sha256', '-in', certificat],
    { encoding: 'latin1' }).trim();
  return texte.slice(texte.indexOf('=') + 1);
}

// The command page's controls that a thumb must hit.
const cibles_page_commande = [['select[name=Device]', 'command list'], ['input[name=Code]', 'code field'],
  ['button[type=submit]', 'submit button'], ['a[href="journal.htm"]', 'journal link']];

// The second start: `base` is its HTTPS address, `base_clair` the same server's plain
// one, `ca` the certificate of its folder. The browser trusts that certificate's key
// and no other, as a phone that installed it would.
const scenarios_https = [
  ['the certificate served is the folder\'s; the start-up says its fingerprint and the https addresses', async ({ dossier, ca, port_tls, sortie }) => {
    const empreinte = empreinte_openssl(path.join(dossier, 'torvane.crt'));
    assert.match(empreinte, /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/, `openssl says ${empreinte}`);
    const ligne = `empreinte du certificat (SHA-256) : ${empreinte}`;
    const lignes = await attends(() => {
      const toutes = sortie().split(/\r?\n/);
      return toutes.includes(ligne) && toutes;
    });
    assert.ok(lignes, `no line "${ligne}" at start-up:\n${sortie()}`);
    const adresses = lignes.filter((l) => l.startsWith('adresse sûre'));
    assert.ok(adresses.length > 0, `no https address at start-up:\n${sortie()}`);
    for (const l of adresses) {
      assert.match(l, new RegExp(`^adresse sûre : https://(\\d{1,3}\\.){3}\\d{1,3}:${port_tls}/domotique\\.htm$`));
    }
    // A client trusting this certificate alone checks the chain and the name 127.0.0.1.
    const servi = await new Promise((resoudre, rejeter) => {
      const prise = connecte(`https://127.0.0.1:${port_tls}`, ca, () => {
        const vu = { certificat: prise.getPeerX509Certificate(), protocole: prise.getProtocol() };
        prise.write('GET /t_err.htm HTTP/1.0\r\n\r\n');
        prise.on('data', () => {});
        prise.on('end', () => resoudre(vu));
      });
      prise.setTimeout(delai_action_ms, () => { prise.destroy(); rejeter(new Error('no answer over TLS')); });
      prise.on('error', rejeter);
    });
    assert.equal(servi.certificat.fingerprint256, empreinte, 'another certificate is served');
    assert.match(servi.protocole, /^TLSv1\.[23]$/);
  }],

  ...scenarios.filter(([, , quand]) => quand?.https),

  ['the routes over https: the bytes of the plain port, but for the code', async ({ base, base_clair, ca }) => {
    // The code is all that changes from one asking of a page to the next.
    const sans_code = (texte) => texte.replace(/<!--clef-->[1-9]{6}/, '<!--clef-->');
    for (const chemin of ['/domotique.htm', '/', '/journal.htm', '/favicon.ico', '/t_err.htm']) {
      const demande = (b) => [`GET ${chemin} HTTP/1.1\r\nHost: ${new URL(b).host}\r\n\r\n`];
      const clair = await requete_brute(base_clair, demande(base_clair), 0, { entiere: true });
      const sur = await requete_brute(base, demande(base), 0, { ca, entiere: true });
      assert.match(clair, /^HTTP\/1\.[01] 200 /, `${chemin} on the plain port: ${clair.slice(0, 100)}`);
      assert.ok(sans_code(sur) === sans_code(clair), `${chemin}: other bytes over https (${sur.length} against ${clair.length}):\n${sur.slice(0, 300)}`);
      if (chemin === '/favicon.ico') {
        assert.ok(Buffer.from(sur.slice(sur.indexOf('\r\n\r\n') + 4), 'latin1')
          .equals(fs.readFileSync(path.join(racine, 'data', 'favicon.ico'))), 'favicon.ico over https differs from data/favicon.ico');
      }
    }
  }],

  ['in the browser over https: a secure page whose form, links and answers stay on https', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const adresses = [];
    page.on('request', (r) => adresses.push(r.url()));
    const [reponse_page, code] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === '/domotique.htm'), ouvre_page_commande(page, base)]);
    const securite = await reponse_page.securityDetails();
    assert.equal(securite?.subjectName, '127.0.0.1', `security details ${JSON.stringify(securite)}`);
    assert.match(securite.protocol, /^TLS 1\.[23]$/);
    assert.deepEqual(await page.evaluate(() => ({ sur: window.isSecureContext, protocole: location.protocol })),
      { sur: true, protocole: 'https:' });
    for (const [choix, quoi] of cibles_page_commande) await verifie_cible_tactile(page.locator(choix), `${quoi} over https`);
    assert.equal(await page.evaluate(() => document.forms[0].action), `${base}/domotique.htm`);

    const avant = lancements(dossier, commandes.volet);
    const lignes = lignes_journal(dossier, 'OK', commandes.volet.nom);
    await remplit_formulaire(page, commandes.volet.nom, calcule_reponse(formule, code));
    const [reponse_envoi] = await Promise.all([page.waitForResponse((r) => r.request().method() === 'POST'),
      envoie(page).then(() => verifie_confirmation(page, commandes.volet.nom))]);
    assert.equal((await reponse_envoi.securityDetails())?.subjectName, '127.0.0.1');
    assert.ok(await attends(() => lancements(dossier, commandes.volet) === avant + 1), 'the command did not run');
    assert.ok(await attends(() => lignes_journal(dossier, 'OK', commandes.volet.nom) === lignes + 1),
      'no OK line in the text journal');
    assert.ok(await attends(() => fichier_du_mois(dossier, /^journal_\d{4}-\d{2}\.htm$/).includes(commandes.volet.nom)),
      'no journal entry on disk');
    await page.locator('a[href="journal.htm"]').click();
    await page.getByText(`Journal ${nom_site}`).waitFor();
    assert.equal(page.url(), `${base}/journal.htm`);
    const texte = (await page.locator('body').innerText()).replace(/\s+/g, ' ');
    assert.ok(texte.includes(`OK pour commande : ${commandes.volet.nom}`), 'the journal page does not show the command');
    const ailleurs = adresses.filter((a) => !a.startsWith(`${base}/`));
    assert.deepEqual(ailleurs, [], 'requests off the https address');
    await page.close();
  }],

  // Last: refused requests may pause this address.
  ['neither the certificate nor its key is served, over https or plain', async ({ base, base_clair, ca }) => {
    for (const b of [base, base_clair]) {
      for (const chemin of ['/torvane.key', '/torvane.crt', '/%74orvane.key', '/./torvane.key']) {
        const reponse = await requete_brute(b, [`GET ${chemin} HTTP/1.0\r\n\r\n`], 0, { ca, entiere: true });
        assert.match(reponse, /Demande refus/, `${b}${chemin} is not refused:\n${reponse.slice(0, 200)}`);
        assert.doesNotMatch(reponse, /-----BEGIN/, `${b}${chemin} is served`);
      }
    }
  }],
];

// Runs `liste` in a fresh browser on a phone-sized screen; each scenario gets the
// browser, its context and `lieux`. `drapeaux` go to chromium besides the usual ones.
async function lance_scenarios(liste, lieux, bilan, { drapeaux = [], prefixe = '' } = {}) {
  const executable = cherche_dans_path('chromium') ?? cherche_dans_path('chromium-browser');
  assert.ok(executable, 'no chromium on PATH');
  const navigateur = await chromium.launch({ executablePath: executable, args: [...drapeaux_chromium, ...drapeaux] });
  try {
    const contexte = await navigateur.newContext({
      viewport: ecran, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: 'fr-FR',
    });
    contexte.setDefaultTimeout(delai_action_ms);
    for (const [nom_seul, scenario] of liste) {
      const nom = `${prefixe}${nom_seul}`;
      try {
        await scenario({ navigateur, contexte, ...lieux });
        bilan.reussis++;
        console.log(`ok - ${nom}`);
      } catch (e) {
        bilan.echoues++;
        console.log(`FAIL - ${nom}\n  ${String(e.message ?? e).split('\n').join('\n  ')}`);
        for (const [i, p] of contexte.pages().entries()) {
          await capture(p, `echec-${bilan.reussis + bilan.echoues}-${i}.png`).catch(() => {});
          await p.close().catch(() => {});
        }
      }
    }
    await contexte.close();
  } finally {
    await navigateur.close();
  }
}

// Copies what the server wrote this month beside the screenshots, their names after
// `prefixe`, then removes the folder.
function garde_fichiers_du_mois(dossier, prefixe = '') {
  for (const nom of fs.readdirSync(dossier).filter((n) => /\.(txt|htm)$/.test(n) && n !== 't_err.htm')) {
    fs.copyFileSync(path.join(dossier, nom), path.join(rep_artefacts, `${prefixe}${nom}`));
  }
  fs.rmSync(dossier, { recursive: true, force: true });
}

// SIGTERM acts as the operator closing the window: the server ends with status 0.
async function arrete_serveur({ enfant, fin }) {
  enfant.kill('SIGTERM');
  let minuterie;
  const sortie = await Promise.race([fin, new Promise((r) => { minuterie = setTimeout(() => r(null), 10000); })]);
  clearTimeout(minuterie);
  if (!sortie) enfant.kill('SIGKILL');
  assert.ok(sortie, 'the server did not end after SIGTERM');
  assert.deepEqual(sortie, { code: 0, signal: null }, 'the server did not end cleanly after SIGTERM');
}

// Makes a self-signed certificate and its key for 127.0.0.1 in the program folder,
// under the names the server looks for; the certificate's PEM text.
function fabrique_certificat(dossier) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', 'torvane.key', '-out', 'torvane.crt', '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { cwd: dossier, stdio: ['ignore', 'ignore', 'pipe'] });
  fs.chmodSync(path.join(dossier, 'torvane.key'), 0o600);
  return fs.readFileSync(path.join(dossier, 'torvane.crt'));
}

// The base64 SHA-256 of the certificate's public key, as chromium's
// --ignore-certificate-errors-spki-list takes it: certificates of that key alone are
// accepted unsigned.
function empreinte_cle_publique(ca) {
  const cle = new crypto.X509Certificate(ca).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(cle).digest('base64');
}

// The server of the walk under way, for the guard to end, and ended too when this
// program stops on a fault of its own.
let serveur_en_cours = null;
process.on('exit', () => serveur_en_cours?.enfant.kill('SIGKILL'));

const echec = (bilan, quoi, e) => {
  bilan.echoues++;
  console.log(`FAIL - ${quoi}: ${e.message ?? e}`);
};

// One start of the server in a fresh program folder, `liste` run against it, its stop
// and the close errors it logged. With `https`, the folder also holds a certificate
// and key for 127.0.0.1, and the scenarios are given the HTTPS address.
async function marche(liste, bilan, { https = false } = {}) {
  const prefixe = https ? 'https-' : '';
  const quelle = https ? 'the https walk' : 'the walk';
  prefixe_captures = prefixe;
  let dossier = null;
  let serveur = null;
  try {
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'torvane-e2e-'));
    prepare_dossier(dossier);
    const ca = https ? fabrique_certificat(dossier) : null;
    const demarre = await demarre_sur_port_libre(dossier, { ca, sortie: `${prefixe}torvane.log` });
    serveur = serveur_en_cours = demarre.serveur;
    const base_clair = `http://127.0.0.1:${demarre.port}`;
    if (https) {
      await lance_scenarios(liste, { base: `https://127.0.0.1:${demarre.port_tls}`, base_clair, dossier, ca,
        port_tls: demarre.port_tls, sortie: serveur.sortie }, bilan,
      { drapeaux: [`--ignore-certificate-errors-spki-list=${empreinte_cle_publique(ca)}`], prefixe: 'https: ' });
    } else {
      await lance_scenarios(liste, { base: base_clair, dossier }, bilan);
    }
  } catch (e) {
    echec(bilan, `set-up of ${quelle}`, e);
  }
  if (serveur) await arrete_serveur(serveur).catch((e) => echec(bilan, `shutdown after ${quelle}`, e));
  serveur_en_cours = null;
  if (dossier && serveur) {
    // Clients closing first, pages left before their end, answers sent again: none of
    // it is a fault of a close, over the whole walk.
    const fermetures = journal_erreurs(dossier).split('\r\n').filter((l) => /close error/.test(l));
    if (fermetures.length === 0) {
      bilan.reussis++;
      console.log(`ok - no close error in the error log over ${quelle}`);
    } else {
      echec(bilan, `close errors in the error log over ${quelle}`, fermetures.join('\n  '));
    }
  }
  if (dossier) garde_fichiers_du_mois(dossier, prefixe);
}

async function principal() {
  fs.mkdirSync(rep_artefacts, { recursive: true });
  for (const ancien of fs.readdirSync(rep_artefacts)) fs.rmSync(path.join(rep_artefacts, ancien), { force: true });
  const bilan = { reussis: 0, echoues: 0 };
  const garde = setTimeout(() => {
    console.log(`FAIL - the walk took more than ${delai_total_ms / 1000} s`);
    console.log(`e2e: ${bilan.reussis} passed, ${bilan.echoues + 1} failed`);
    serveur_en_cours?.enfant.kill('SIGKILL');
    process.exit(1);
  }, delai_total_ms);
  await marche(scenarios, bilan);
  await marche(scenarios_https, bilan, { https: true });
  clearTimeout(garde);
  console.log(`e2e: ${bilan.reussis} passed, ${bilan.echoues} failed`);
  return bilan.echoues === 0 ? 0 : 1;
}

process.exitCode = await principal();
