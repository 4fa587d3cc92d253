// End-to-end walk through the server in a real browser on a phone-sized screen:
// the journal before the month's first command, the site's icon, command page,
// confirmation, journal, command names with an accent or a space, the bare address,
// a double tap, a reloaded confirmation, a slow link and a request in parts, a
// command whose file is gone, pages loaded in a row, wrong answer, page sent twice,
// a large screen in the dark variant.
// Usage: node parcours.mjs <build folder>   (the folder that holds the built torvane)
// Screenshots, the server's output and the month's files go to <build>/e2e-artifacts/.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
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

// Whether our server answers on `port`: another program may have taken the port
// between its choice and the server's start.
function repond_comme_serveur(port) {
  return new Promise((resoudre) => {
    let recu = '';
    const sonde = net.connect({ host: '127.0.0.1', port }, () => sonde.write('GET /t_err.htm HTTP/1.0\r\n\r\n'));
    const fin = (oui) => { sonde.destroy(); resoudre(oui); };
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

// The settings: the site name, the port, the formula and the commands folder.
function ecrit_reglages(dossier, port) {
  const lignes = ['[WEB]', `source=${nom_site}`, `port_ecoute=${port}`,
    `formule secrete=${formule}`, `repertoire commande=${path.join(dossier, 'actions')}/`];
  fs.writeFileSync(path.join(dossier, 'torvane.ini'), Buffer.from(lignes.join('\r\n') + '\r\n', 'latin1'));
}

// Starts the program windowless; its output goes to torvane.log.
function demarre_serveur(dossier) {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const sortie = fs.openSync(path.join(rep_artefacts, 'torvane.log'), 'a');
  const enfant = spawn(path.join(dossier, 'torvane'), [], { cwd: dossier, env, stdio: ['ignore', sortie, sortie] });
  fs.closeSync(sortie);
  const serveur = { enfant, termine: false };
  serveur.fin = new Promise((resoudre) => enfant.on('exit', (code, signal) => {
    serveur.termine = true;
    resoudre({ code, signal });
  }));
  return serveur;
}

// Starts the server on a free port. A server that cannot listen there ends at
// once, and another port is tried. The running server and its port.
async function demarre_sur_port_libre(dossier) {
  for (let essai = 0; essai < 3; essai++) {
    const port = await port_libre();
    ecrit_reglages(dossier, port);
    const serveur = demarre_serveur(dossier);
    const pret = await attends(async () => serveur.termine || await repond_comme_serveur(port));
    if (pret && !serveur.termine) return { serveur, port };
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
// Latin-1 text once it holds the end of a page or the server closed.
function requete_brute(base, parties, ecart_ms = 0) {
  const { hostname, port } = new URL(base);
  return new Promise((resoudre) => {
    let recu = '';
    const prise = net.connect({ host: hostname, port: Number(port) }, async () => {
      for (const [i, partie] of parties.entries()) {
        if (i > 0) await pause(ecart_ms);
        prise.write(partie);
      }
    });
    const fin = () => { prise.destroy(); resoudre(recu); };
    prise.setTimeout(delai_action_ms, fin);
    prise.on('data', (octets) => {
      recu += octets.toString('latin1');
      if (recu.includes('</html>')) fin();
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

function capture(page, nom) {
  return page.screenshot({ path: path.join(rep_artefacts, nom), fullPage: true });
}

// Each scenario gets the browser context, the server's address and its folder.
const scenarios = [
  ['journal before the month\'s first command: the page with no entries', async ({ contexte, base }) => {
    const page = await contexte.newPage();
    await page.goto(`${base}/journal.htm`, { waitUntil: 'commit' });
    await page.getByText(`Journal ${nom_site}`).waitFor();
    assert.equal(await page.locator('hr').count(), 2);
    assert.doesNotMatch(await page.locator('body').innerText(), /pour\s+commande/);
    await capture(page, 'journal-vide.png');
    await page.close();
  }],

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
  }],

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
  }],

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

async function lance_scenarios(base, dossier, bilan) {
  const executable = cherche_dans_path('chromium') ?? cherche_dans_path('chromium-browser');
  assert.ok(executable, 'no chromium on PATH');
  const navigateur = await chromium.launch({ executablePath: executable, args: drapeaux_chromium });
  try {
    const contexte = await navigateur.newContext({
      viewport: ecran, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: 'fr-FR',
    });
    contexte.setDefaultTimeout(delai_action_ms);
    for (const [nom, scenario] of scenarios) {
      try {
        await scenario({ navigateur, contexte, base, dossier });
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

// Copies what the server wrote this month beside the screenshots, then removes the folder.
function garde_fichiers_du_mois(dossier) {
  for (const nom of fs.readdirSync(dossier).filter((n) => /\.(txt|htm)$/.test(n) && n !== 't_err.htm')) {
    fs.copyFileSync(path.join(dossier, nom), path.join(rep_artefacts, nom));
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

async function principal() {
  fs.mkdirSync(rep_artefacts, { recursive: true });
  for (const ancien of fs.readdirSync(rep_artefacts)) fs.rmSync(path.join(rep_artefacts, ancien), { force: true });
  const bilan = { reussis: 0, echoues: 0 };
  let dossier = null;
  let serveur = null;
  const garde = setTimeout(() => {
    console.log(`FAIL - the walk took more than ${delai_total_ms / 1000} s`);
    console.log(`e2e: ${bilan.reussis} passed, ${bilan.echoues + 1} failed`);
    serveur?.enfant.kill('SIGKILL');
    process.exit(1);
  }, delai_total_ms);
  const echec = (quoi, e) => {
    bilan.echoues++;
    console.log(`FAIL - ${quoi}: ${e.message ?? e}`);
  };
  try {
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'torvane-e2e-'));
    prepare_dossier(dossier);
    let port;
    ({ serveur, port } = await demarre_sur_port_libre(dossier));
    await lance_scenarios(`http://127.0.0.1:${port}`, dossier, bilan);
  } catch (e) {
    echec('set-up', e);
  }
  if (serveur) await arrete_serveur(serveur).catch((e) => echec('shutdown', e));
  if (dossier && serveur) {
    // Clients closing first, pages left before their end, answers sent again: none of
    // it is a fault of a close, over the whole walk.
    const fermetures = journal_erreurs(dossier).split('\r\n').filter((l) => /close error/.test(l));
    if (fermetures.length === 0) {
      bilan.reussis++;
      console.log('ok - no close error in the error log over the walk');
    } else {
      echec('close errors in the error log over the walk', fermetures.join('\n  '));
    }
  }
  if (dossier) garde_fichiers_du_mois(dossier);
  clearTimeout(garde);
  console.log(`e2e: ${bilan.reussis} passed, ${bilan.echoues} failed`);
  return bilan.echoues === 0 ? 0 : 1;
}

process.exitCode = await principal();
