// End-to-end walk through the server in a real browser on a phone-sized screen:
// the journal before the month's first command, the site's icons and the manifest,
// command page, confirmation, journal, command names with an accent, a space, .sh or
// an upper-case .BAT, the command page at the bare address and with a query and
// alone never kept by the browser, a double tap, a reloaded confirmation, a slow link
// and a request in parts, a command whose file is gone, the catalogue following its
// folder, a run followed on its page, pages loaded in a row, wrong answer, page sent
// again, a large screen in the dark variant. Then a second start in a fresh folder
// that holds a certificate made for 127.0.0.1: the certificate served and its
// fingerprint, and over HTTPS the journal, the command page, a right answer, the bare
// address, the same bytes as the plain port, and neither file of the pair served.
// Then a third start for the phone walk: in Chromium and in Firefox, 390 and 320 px
// wide, light and dark, the command page and every page after it: nothing wider than
// the screen, targets a finger can hit, the colours, no serious accessibility fault,
// Back from a confirmation, the empty first choice, the home-screen icons.
// Usage: node parcours.mjs <build folder>   (the folder that holds the built torvane)
// Screenshots, the server's output and the month's files go to <build>/e2e-artifacts/
// (those of the HTTPS start named https-..., those of the phone walk telephone-...).
import { chromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { createRequire } from 'node:module';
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
const delai_total_ms = 150000;
// Command files written beside the installed examples: names with an accent (UTF-8
// on disk) or a single space, .sh and upper-case .BAT ones, one removed and one
// renamed once the server has listed them, one that runs for 3 s, one whose
// interpreter does not exist. Each appends a line to its own marker file in the
// commands folder, then says a line on its output.
const commandes = {
  arrosage: { nom: 'arrosage_été.bat', marque: 'arrosage.log' },
  volet: { nom: 'volet salon.bat', marque: 'volet_salon.log' },
  portail: { nom: 'portail_ouvrir.bat', marque: 'portail.log' },
  arrosage_sh: { nom: 'arrosage_été.sh', marque: 'arrosage_sh.log' },
  volet_bat: { nom: 'VOLET.BAT', marque: 'volet_bat.log' },
  lampe: { nom: 'lampe_jardin.sh', marque: 'lampe.log' },
  chauffage: { nom: 'chauffage.bat', marque: 'chauffage.log' },
  lente: { nom: 'lente.sh', marque: 'lente.log', suite: 'echo "début de la lente"\nsleep 3\necho "fin de la lente"\n' },
  sans_interprete: { nom: 'sans_interprete.sh', marque: 'sans_interprete.log', interprete: '/absent/sh' },
};
// What the scripts above say on their output.
const sortie_commande = 'sortie de la commande';
// Entries of the commands folder that are no command files: a name with another
// ending, a hidden file, a folder (the trailing slash).
const pas_des_commandes = ['notes.txt', 'sauvegarde.sh~', '.cache.sh', 'outils.sh/'];
// The command list's first option, chosen when the page comes: no command.
const choix_vide = '\u2014 choisir une commande \u2014';
// The list's one option when the folder holds no command file.
const aucune_commande = 'Aucune commande : placez des fichiers .sh ou .bat dans le dossier des commandes';
// The files of data/ served as they are: the site's icons and the manifest, with the
// sizes of their images (width x height; an .ico lists its own).
const fichiers_icones = [
  { nom: 'favicon.ico', tailles: ['16x16', '32x32', '48x48'] },
  { nom: 'apple-touch-icon.png', tailles: ['180x180'] },
  { nom: 'icone-192.png', tailles: ['192x192'] },
  { nom: 'icone-512.png', tailles: ['512x512'] },
  { nom: 'manifest.json' },
];
// The accessibility engine, put into each page it looks at.
const source_axe = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
// No name is looked up: the walk's addresses are 127.0.0.1, and whatever the browser
// would fetch elsewhere fails at once.
const drapeaux_chromium = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'];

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

// Polls `condition(arg)` in `page` (a page of either browser) every 50 ms until it
// gives something true, at most `delai` ms; its value. The page may be between two
// documents meanwhile: an evaluation lost to a navigation is tried again.
async function jusqua(page, condition, arg, quoi, delai = delai_action_ms) {
  const fin = Date.now() + delai;
  let derniere = null;
  for (;;) {
    try {
      const valeur = await page.evaluate(condition, arg);
      if (valeur) return valeur;
      derniere = valeur;
    } catch (e) {
      derniere = e.message ?? e;
    }
    if (Date.now() > fin) throw new Error(`${quoi}: not seen after ${delai / 1000} s (last: ${JSON.stringify(derniere)})`);
    await pause(50);
  }
}

// The sizes of the images in an icon file, as "WxH": a PNG's one, each image of an
// .ico (a width or height byte of 0 stands for 256).
function tailles_image(octets) {
  if (octets.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return [`${octets.readUInt32BE(16)}x${octets.readUInt32BE(20)}`];
  }
  assert.ok(octets.readUInt16LE(0) === 0 && octets.readUInt16LE(2) === 1, 'neither a PNG nor an .ico');
  return Array.from({ length: octets.readUInt16LE(4) }, (_, i) => {
    const entree = 6 + 16 * i;
    return `${octets[entree] || 256}x${octets[entree + 1] || 256}`;
  });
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
  for (const { nom, marque, interprete = '/bin/sh', suite = '' } of Object.values(commandes)) {
    fs.writeFileSync(path.join(dossier, 'actions', nom),
      `#!${interprete}\necho lancement >> ${marque}\necho "${sortie_commande}"\n${suite}`, { mode: 0o755 });
  }
  for (const nom of pas_des_commandes) {
    if (nom.endsWith('/')) fs.mkdirSync(path.join(dossier, 'actions', nom));
    else fs.writeFileSync(path.join(dossier, 'actions', nom), '#!/bin/sh\necho lancement\n', { mode: 0o755 });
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

// The backgrounds of the pages after the command page, in the light scheme: light
// green for a command taken, light orange for one that could not start.
const fond_prise = 'rgb(220, 245, 220)';
const fond_non_lancee = 'rgb(253, 227, 196)';

// The green confirmation of `commande`; `message` tells a first acceptance from the
// same form sent again.
async function verifie_confirmation(page, commande, message = 'a été prise en compte') {
  await page.getByText(message).waitFor();
  const fond = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(fond, fond_prise, `${commande}: the confirmation is not light green`);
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

  ['the site\'s icons and manifest, byte for byte, linked by the command page; the manifest as chromium reads it', async ({ contexte, base }) => {
    for (const { nom, tailles } of fichiers_icones) {
      const reponse = await contexte.request.get(`${base}/${nom}`);
      assert.equal(reponse.status(), 200, `${nom}: status ${reponse.status()}`);
      const octets = await reponse.body();
      assert.ok(octets.equals(fs.readFileSync(path.join(racine, 'data', nom))), `${nom} differs from data/${nom}`);
      if (tailles) assert.deepEqual(tailles_image(octets), tailles, `${nom}: images of other sizes`);
    }
    const page = await contexte.newPage();
    await ouvre_page_commande(page, base);
    for (const [rel, href] of [['icon', 'favicon.ico'], ['apple-touch-icon', 'apple-touch-icon.png'], ['manifest', 'manifest.json']]) {
      assert.equal(await page.locator(`link[rel="${rel}"]`).getAttribute('href'), href, `the link rel=${rel}`);
    }
    const reponse_champ = page.locator('input[name=Code]');
    assert.equal(await reponse_champ.getAttribute('enterkeyhint'), 'send');
    assert.equal(await reponse_champ.evaluate((e) => e.autofocus), true);
    assert.match(await page.locator('body').innerText(), /Le journal liste les commandes de ce mois\./);
    // What chromium makes of the manifest, as it does to add the site to a home screen.
    const cdp = await contexte.newCDPSession(page);
    const { url, errors, manifest } = await cdp.send('Page.getAppManifest');
    await cdp.detach();
    assert.equal(url, `${base}/manifest.json`);
    assert.deepEqual(errors, [], 'the manifest has errors');
    assert.ok(manifest, 'chromium gives no parsed manifest');
    assert.equal(manifest.name, 'Torvane');
    assert.equal(manifest.startUrl, `${base}/`);
    assert.equal(manifest.display, 'kStandalone');
    const icones = manifest.icons.map((i) => `${i.url} ${i.sizes}`);
    for (const attendue of [`${base}/icone-192.png 192x192`, `${base}/icone-512.png 512x512`]) {
      assert.ok(icones.includes(attendue), `no icon ${attendue} in ${JSON.stringify(icones)}`);
    }
    await page.close();
  }],

  ['right answer: confirmation, command launched, journal entry', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const code = await ouvre_page_commande(page, base);
    await verifie_lisible(page, 'command page');
    await page.getByRole('heading', { name: nom_site }).waitFor();
    // The installed examples and the files of `commandes`, sorted without regard to
    // case, after the empty first choice; no entry of `pas_des_commandes`.
    const options = await page.locator('select[name=Device] option').allTextContents();
    assert.deepEqual(options, [choix_vide, 'arrosage_été.bat', 'arrosage_été.sh', 'chauffage.bat', 'eclairage_salon.bat',
      'lampe_jardin.sh', 'lente.sh', 'portail_ouvrir.bat', 'sans_interprete.sh', 'volet salon.bat', 'VOLET.BAT',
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
    assert.equal(fond, fond_prise, 'the confirmation is not light green');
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

  ['command files named with an accent, a space, in .sh or in upper-case .BAT: chosen, launched, journalled under their own names', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    const liste = [commandes.arrosage, commandes.volet, commandes.arrosage_sh, commandes.volet_bat];
    for (const commande of liste) {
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
    for (const { nom } of liste) {
      assert.ok(texte.includes(`OK pour commande : ${nom}`), `the journal page does not show ${nom}`);
    }
    await page.close();
  }],

  ['the bare address and the page\'s address with a query: the command page, whose form is accepted', async ({ contexte, base, dossier }) => {
    const page = await contexte.newPage();
    // As a link passed on by a messaging app arrives.
    for (const chemin of ['/', '/?x=1', '/domotique.htm?fbclid=x']) {
      const code = await ouvre_page_commande(page, base, chemin);
      await page.getByRole('heading', { name: nom_site }).waitFor();
      await verifie_lisible(page, `command page at ${chemin}`);
      const avant = lancements(dossier, commandes.volet);
      await remplit_formulaire(page, commandes.volet.nom, calcule_reponse(formule, code));
      await envoie(page);
      await verifie_confirmation(page, commandes.volet.nom);
      assert.ok(await attends(() => lancements(dossier, commandes.volet) === avant + 1), `the command sent from ${chemin} did not run`);
    }
    await page.close();
  }, { https: true }],

  ['the command page alone is never kept by the browser: Cache-Control: no-store on it, at each of its addresses', async ({ base }) => {
    const tete = (reponse) => reponse.slice(0, reponse.indexOf('\r\n\r\n')).split('\r\n');
    const demande = (chemin) => [`GET ${chemin} HTTP/1.1\r\nHost: ${new URL(base).host}\r\n\r\n`];
    let page_commande = '';
    for (const chemin of ['/domotique.htm', '/', '/?x=1', '/domotique.htm?fbclid=x']) {
      page_commande = await requete_brute(base, demande(chemin), 0, { entiere: true });
      assert.match(page_commande, /<!--clef-->[1-9]{6}/, `${chemin} is not the command page:\n${page_commande.slice(0, 200)}`);
      assert.ok(tete(page_commande).includes('Cache-Control: no-store'), `${chemin} may be kept:\n${tete(page_commande).join('\n')}`);
    }
    // The answer to the last page's form, and every other page.
    const code = page_commande.match(/<!--clef-->([1-9]{6})/)[1];
    const corps = `Device=${encodeURIComponent(commandes.volet.nom).replace(/%20/g, '+')}&Code=${calcule_reponse(formule, code)}`;
    const envoi = [[`POST /domotique.htm HTTP/1.1`, `Host: ${new URL(base).host}`, `Referer: ${base}/domotique.htm`,
      'Content-Type: application/x-www-form-urlencoded', `Content-Length: ${corps.length}`, '', corps].join('\r\n')];
    const confirmation = await requete_brute(base, envoi, 0, { entiere: true });
    assert.match(confirmation, /a été prise en compte/, `not accepted:\n${confirmation.slice(0, 300)}`);
    const autres = [['the confirmation', confirmation]];
    for (const chemin of ['/journal.htm', '/etat.htm', '/t_err.htm', ...fichiers_icones.map(({ nom }) => `/${nom}`)]) {
      autres.push([chemin, await requete_brute(base, demande(chemin), 0, { entiere: true })]);
    }
    for (const [quoi, reponse] of autres) {
      assert.match(reponse, /^HTTP\/1\.[01] 200 /, `${quoi}: ${reponse.slice(0, 100)}`);
      assert.ok(!tete(reponse).some((l) => /^cache-control:/i.test(l)), `${quoi} has ${tete(reponse).join(' | ')}`);
    }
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

  ['a command whose file is gone since its page came: the orange page says why, nothing runs', async ({ contexte, base, dossier }) => {
    // Removed once the page offers it: the next command page would no longer.
    const page = await contexte.newPage();
    const code = await ouvre_page_commande(page, base);
    fs.rmSync(path.join(dossier, 'actions', commandes.portail.nom));
    await remplit_formulaire(page, commandes.portail.nom, calcule_reponse(formule, code));
    await envoie(page);
    await page.getByText('La commande n\'a pas pu être lancée').waitFor();
    const fond = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(fond, fond_non_lancee, 'the page is not light orange');
    assert.match(await page.locator('body').innerText(), /lancée\s*: fichier introuvable/);
    await capture(page, 'commande-non-lancee.png');
    assert.ok(await attends(() => lignes_journal(dossier, 'Erreur2', commandes.portail.nom) === 1),
      'no Erreur2 line in the text journal');
    assert.equal(lancements(dossier, commandes.portail), 0);
    await page.close();
  }],

  ['the catalogue follows its folder: a file added, one removed, one renamed, then none, each seen a second later', async ({ contexte, base, dossier }) => {
    const actions = path.join(dossier, 'actions');
    const page = await contexte.newPage();
    const liste = async () => {
      await ouvre_page_commande(page, base);
      return page.locator('select[name=Device] option').evaluateAll((options) => options.map((o) => ({
        texte: o.textContent, valeur: o.value, desactivee: o.disabled })));
    };
    const noms = (options) => options.map((o) => o.texte);
    // A second for what earlier scenarios changed in the folder to be seen first.
    await pause(1100);
    const avant = noms(await liste());
    const ajoutee = { nom: 'prise_cafe.sh', marque: 'prise_cafe.log' };
    const renommee = { nom: 'Chauffage_Eco.SH', marque: commandes.chauffage.marque };
    assert.ok(avant.includes(commandes.lampe.nom) && avant.includes(commandes.chauffage.nom), `offered: ${avant}`);
    fs.writeFileSync(path.join(actions, ajoutee.nom), `#!/bin/sh\necho lancement >> ${ajoutee.marque}\n`, { mode: 0o755 });
    fs.rmSync(path.join(actions, commandes.lampe.nom));
    fs.renameSync(path.join(actions, commandes.chauffage.nom), path.join(actions, renommee.nom));
    await pause(1100);
    const apres = noms(await liste());
    const attendus = avant.filter((n) => n !== commandes.lampe.nom && n !== commandes.chauffage.nom)
      .concat([ajoutee.nom, renommee.nom]);
    assert.deepEqual([...apres].sort(), [...attendus].sort(), 'the list does not follow the folder');
    assert.equal(apres[0], choix_vide);
    const minuscules = apres.slice(1).map((n) => n.toLowerCase());
    assert.deepEqual(minuscules, [...minuscules].sort(), `the list is not sorted without regard to case: ${apres}`);
    for (const commande of [ajoutee, renommee]) {
      const lignes = lignes_journal(dossier, 'OK', commande.nom);
      const lances = lancements(dossier, commande);
      await commande_acceptee(page, base, commande.nom);
      assert.ok(await attends(() => lancements(dossier, commande) === lances + 1), `${commande.nom} did not run`);
      assert.ok(await attends(() => lignes_journal(dossier, 'OK', commande.nom) === lignes + 1),
        `no OK line for ${commande.nom} in the text journal`);
    }

    // Every command file put away in a folder beside them: none offered, the list
    // says what to do and offers nothing to send; put back, they are offered again.
    const rangees = path.join(actions, 'rangees');
    fs.mkdirSync(rangees);
    const fichiers = apres.slice(1);
    for (const nom of fichiers) fs.renameSync(path.join(actions, nom), path.join(rangees, nom));
    await pause(1100);
    const vide = await liste();
    await capture(page, 'page-commande-sans-commande.png');
    const offertes = vide.filter((o) => !o.desactivee && o.valeur !== '');
    assert.deepEqual(offertes, [], 'commands offered from an empty folder');
    assert.ok(vide.some((o) => o.desactivee && o.texte === aucune_commande), `no option "${aucune_commande}": ${JSON.stringify(vide)}`);
    for (const nom of fichiers) fs.renameSync(path.join(rangees, nom), path.join(actions, nom));
    fs.rmdirSync(rangees);
    await pause(1100);
    assert.deepEqual(noms(await liste()), apres, 'the files put back are not offered again');
    await page.close();
  }],

  ['a run followed from its confirmation: its page refreshes while it goes on, then shows its end; etat.htm lists it first', async ({ contexte, base }) => {
    const page = await contexte.newPage();
    await commande_acceptee(page, base, commandes.lente.nom);
    const lien = page.locator('a', { hasText: 'Suivre l\'exécution' });
    const numero = (await lien.getAttribute('href')).match(/^etat\.htm\?n=(\d+)$/)?.[1];
    assert.ok(numero, `the link to the run is ${await lien.getAttribute('href')}`);
    await lien.click();
    const premiere = await jusqua(page, (n) => document.readyState !== 'loading'
      && document.querySelector('h1')?.textContent === `Exécution n° ${n}` && {
      origine: performance.timeOrigin,
      rafraichit: document.querySelector('meta[http-equiv="refresh" i]')?.content ?? null,
      texte: document.body.innerText,
    }, numero, 'the run\'s page');
    assert.equal(page.url(), `${base}/etat.htm?n=${numero}`);
    assert.match(premiere.texte, /en cours depuis \d+ s/, 'the run is not shown going on');
    assert.equal(premiere.rafraichit, '2', 'the page of a run going on does not refresh every 2 s');
    // The page comes again by itself, then once the run has ended says so, shows its
    // whole output and no longer refreshes.
    await jusqua(page, (avant) => performance.timeOrigin !== avant && document.readyState !== 'loading', premiere.origine,
      'the run\'s page refreshed', 4000);
    const fin = await jusqua(page, () => document.readyState !== 'loading' && /terminée en \d+\.\d s/.test(document.body.innerText)
      && { sortie: document.querySelector('pre')?.textContent ?? '',
        rafraichit: document.querySelector('meta[http-equiv="refresh" i]') !== null }, null, 'the run\'s end', 8000);
    assert.match(fin.sortie, new RegExp(`${sortie_commande}\\s+début de la lente\\s+fin de la lente`), `the output shown: ${fin.sortie}`);
    assert.equal(fin.rafraichit, false, 'the page of an ended run still refreshes');
    await capture(page, 'execution.png');
    assert.equal(await page.locator('a[href="domotique.htm"]').count(), 1, 'no link back to the command page');

    await page.locator('a[href="etat.htm"]').click();
    await page.getByRole('heading', { name: 'Exécutions' }).waitFor();
    const liens = await page.locator('li a').evaluateAll((a) => a.map((e) => e.getAttribute('href')));
    const numeros = liens.map((h) => Number(h.match(/^etat\.htm\?n=(\d+)$/)?.[1]));
    assert.equal(numeros[0], Number(numero), `the newest run is not first: ${liens}`);
    assert.ok(numeros.every((n, i) => i === 0 || n < numeros[i - 1]), `runs not newest first: ${liens}`);
    assert.match(await page.locator('li').first().innerText(), new RegExp(`${commandes.lente.nom}[\\s\\S]*terminée`));
    assert.equal(await page.locator('a[href="domotique.htm"]').count(), 1, 'no link back to the command page');
    await capture(page, 'executions.png');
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
// one, `ca` the home's authority of its folder. The browser trusts that authority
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
    const icones = fichiers_icones.map(({ nom }) => `/${nom}`);
    for (const chemin of ['/domotique.htm', '/', '/journal.htm', '/etat.htm', '/t_err.htm', ...icones]) {
      const demande = (b) => [`GET ${chemin} HTTP/1.1\r\nHost: ${new URL(b).host}\r\n\r\n`];
      const clair = await requete_brute(base_clair, demande(base_clair), 0, { entiere: true });
      const sur = await requete_brute(base, demande(base), 0, { ca, entiere: true });
      assert.match(clair, /^HTTP\/1\.[01] 200 /, `${chemin} on the plain port: ${clair.slice(0, 100)}`);
      assert.ok(sans_code(sur) === sans_code(clair), `${chemin}: other bytes over https (${sur.length} against ${clair.length}):\n${sur.slice(0, 300)}`);
      if (icones.includes(chemin)) {
        assert.ok(Buffer.from(sur.slice(sur.indexOf('\r\n\r\n') + 4), 'latin1')
          .equals(fs.readFileSync(path.join(racine, 'data', chemin))), `${chemin} over https differs from data${chemin}`);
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
    // Signed by the home's authority, which the browser trusts: the page opened with no
    // warning and no exception made for it.
    assert.match(securite?.issuer ?? '', /^Torvane /, `security details ${JSON.stringify(securite)}`);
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
    assert.match((await reponse_envoi.securityDetails())?.issuer ?? '', /^Torvane /);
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

// The phone walk: each browser of `ouvreurs`, at each width, in each colour scheme.
// Its steps drive a tab through the calls below, the same in either browser.
const largeurs_telephone = [390, 320];
const schemas = ['light', 'dark'];

// Chromium through playwright, as a phone: touch, its pixel density, the scheme asked.
async function ouvre_chromium(schema) {
  const executable = cherche_dans_path('chromium') ?? cherche_dans_path('chromium-browser');
  assert.ok(executable, 'no chromium on PATH');
  // Pages kept for Back, as a phone's browser keeps them: playwright turns that off.
  const navigateur = await chromium.launch({ executablePath: executable, args: drapeaux_chromium,
    ignoreDefaultArgs: ['--disable-back-forward-cache'] });
  return {
    onglet: async (largeur) => {
      const contexte = await navigateur.newContext({ viewport: { width: largeur, height: ecran.height },
        deviceScaleFactor: 2, isMobile: true, hasTouch: true, colorScheme: schema, locale: 'fr-FR' });
      contexte.setDefaultTimeout(delai_action_ms);
      const page = await contexte.newPage();
      return {
        page,
        va: (adresse) => page.goto(adresse, { waitUntil: 'commit' }),
        touche: (selecteur) => page.locator(selecteur).first().tap(),
        choisit: (selecteur, valeur) => page.locator(selecteur).selectOption(valeur),
        remplit: (selecteur, texte) => page.locator(selecteur).fill(texte),
        // Back, as its button: the caller waits for what comes, since a page shown
        // again from the browser's memory is no navigation that ends.
        retour: () => { page.goBack({ waitUntil: 'commit' }).catch(() => {}); },
        ferme: () => contexte.close(),
      };
    },
    ferme: () => navigateur.close(),
  };
}

// Firefox's settings for the walk: the colour scheme that pages see; plain http to
// 127.0.0.1 as asked, never tried over https first; nothing sent off this machine:
// every name is taken for 127.0.0.1 without being looked up, and whatever the browser
// would fetch elsewhere goes to a proxy on a loopback port that nothing listens on
// (loopback addresses themselves are never proxied).
function reglages_firefox(schema, port_ferme) {
  return {
    'layout.css.prefers-color-scheme.content-override': schema === 'dark' ? 0 : 1,
    'dom.security.https_first': false,
    'dom.security.https_first_schemeless': false,
    'network.dns.forceResolve': '127.0.0.1',
    'network.proxy.type': 1,
    'network.proxy.http': '127.0.0.1',
    'network.proxy.http_port': port_ferme,
    'network.proxy.ssl': '127.0.0.1',
    'network.proxy.ssl_port': port_ferme,
    'network.proxy.allow_hijacking_localhost': false,
    'network.captive-portal-service.enabled': false,
    'network.connectivity-service.enabled': false,
  };
}

// Firefox through puppeteer and WebDriver BiDi: the screen's size and density (it
// emulates no touch screen), the scheme by its settings, so one start for each.
async function ouvre_firefox(schema) {
  const executable = cherche_dans_path('firefox-esr') ?? cherche_dans_path('firefox');
  assert.ok(executable, 'no firefox-esr on PATH');
  const navigateur = await puppeteer.launch({ browser: 'firefox', executablePath: executable, headless: true,
    extraPrefsFirefox: reglages_firefox(schema, await port_libre()) });
  return {
    onglet: async (largeur) => {
      const contexte = await navigateur.createBrowserContext();
      const page = await contexte.newPage();
      page.setDefaultTimeout(delai_action_ms);
      await page.setViewport({ width: largeur, height: ecran.height, deviceScaleFactor: 2 });
      return {
        page,
        va: (adresse) => page.goto(adresse, { waitUntil: 'domcontentloaded' }),
        touche: (selecteur) => page.click(selecteur),
        choisit: (selecteur, valeur) => page.select(selecteur, valeur),
        remplit: (selecteur, texte) => page.locator(selecteur).fill(texte),
        // Back, as its button; the caller waits for what comes (see ouvre_chromium).
        retour: () => { page.goBack({ waitUntil: 'domcontentloaded' }).catch(() => {}); },
        ferme: () => contexte.close(),
      };
    },
    ferme: () => navigateur.close(),
  };
}

const ouvreurs = { chromium: ouvre_chromium, firefox: ouvre_firefox };

// In the page: the command page's code once the page is whole, and its document's
// start (another document has another); null before.
function code_de_la_page() {
  if (document.readyState === 'loading') return null;
  const code = document.getElementById('code')?.textContent ?? '';
  return /^[1-9]{6}$/.test(code) ? { code, origine: performance.timeOrigin } : null;
}

// In the page: true once a whole page shows `texte`.
function montre(texte) {
  return document.readyState !== 'loading' && (document.body?.innerText ?? '').includes(texte);
}

// In the page: what the phone walk looks at.
function mesure_page() {
  const corps = getComputedStyle(document.body);
  return {
    vue: window.innerWidth,
    contenu: document.documentElement.scrollWidth,
    langue: document.documentElement.lang,
    jeu: document.characterSet,
    jeu_declare: document.querySelector('meta[charset], meta[http-equiv="content-type" i]') !== null,
    vue_declaree: document.querySelector('meta[name=viewport]')?.content ?? '',
    sombre: matchMedia('(prefers-color-scheme: dark)').matches,
    fond: corps.backgroundColor,
    utile: document.body.clientWidth - parseFloat(corps.paddingLeft) - parseFloat(corps.paddingRight),
    regles: [...document.querySelectorAll('hr')].map((h) => h.getBoundingClientRect().width),
    cibles: [...document.querySelectorAll('a[href], button, select, input')].map((e) => {
      const r = e.getBoundingClientRect();
      return { quoi: `${e.localName} "${(e.localName === 'select' || e.localName === 'input' ? e.name : e.textContent).trim()}"`,
        lien: e.localName === 'a', haut: r.height, large: r.width, gauche: r.left, droite: r.right };
    }),
  };
}

// The serious and critical faults that axe finds in the page as it stands.
async function fautes_axe(page) {
  await page.evaluate(source_axe);
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) =>
      `axe ${v.id} (${v.impact}): ${v.help}; ${v.nodes.slice(0, 3).map((n) =>
        `${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`).join(' / ')}`);
  });
}

// What each kind of page must be: the command page and the pages of runs are French
// pages declared for a phone and looked at by axe; the pages after a submission also
// have their colour, full-width rules and full-width links of 48 px; the error page
// fits the screen.
const genres = {
  commande: { declaree: true, axe: true },
  prise: { declaree: true, axe: true, apres: true, fond: fond_prise },
  non_lancee: { declaree: true, axe: true, apres: true, fond: fond_non_lancee },
  etat: { declaree: true, axe: true },
  erreur: {},
};

// Checks the page that tab `t` shows as a page of `genre`, then screenshots it. Every
// fault found is said at once.
async function verifie_telephone(t, quoi, genre) {
  const m = await t.page.evaluate(mesure_page);
  const fautes = [];
  const exige = (vrai, faute) => { if (!vrai) fautes.push(faute); };
  exige(m.sombre === (t.schema === 'dark'), `the page sees the ${m.sombre ? 'dark' : 'light'} scheme`);
  exige(m.vue === t.largeur, `laid out ${m.vue} px wide on a ${t.largeur} px screen`);
  exige(m.contenu <= t.largeur, `${m.contenu} px of content: scrolls sideways on a ${t.largeur} px screen`);
  for (const c of m.cibles) {
    exige(c.haut >= 44, `${c.quoi}: ${c.haut} px high`);
    exige(c.gauche >= 0 && c.droite <= t.largeur, `${c.quoi}: reaches from ${c.gauche} to ${c.droite} px`);
  }
  if (genre.declaree) {
    exige(m.langue === 'fr', `lang="${m.langue}"`);
    exige(m.jeu_declare && m.jeu === 'windows-1252', `charset ${m.jeu_declare ? 'declared' : 'not declared'}, read as ${m.jeu}`);
    exige(/width=device-width/.test(m.vue_declaree), `viewport "${m.vue_declaree}"`);
  }
  if (genre.apres) {
    exige(m.regles.length === 2 && m.regles.every((l) => Math.abs(l - m.utile) < 1),
      `rules ${m.regles.join(', ')} px wide in ${m.utile} px`);
    for (const c of m.cibles.filter((x) => x.lien)) {
      exige(c.haut >= 48 && c.large >= m.utile - 1, `${c.quoi}: ${c.large}x${c.haut} px, not a full-width button of 48 px`);
    }
    if (t.schema === 'light') {
      exige(m.fond === genre.fond, `background ${m.fond}, not ${genre.fond}`);
    } else {
      const [r, v, b] = m.fond.match(/\d+/g).map(Number);
      exige(r + v + b < 150, `background ${m.fond} in the dark scheme`);
    }
  }
  if (genre.axe) fautes.push(...await fautes_axe(t.page));
  await t.page.screenshot({ path: path.join(rep_artefacts, `telephone-${t.nom_ecran}-${quoi.replace(/\W+/g, '-')}.png`), fullPage: true });
  assert.deepEqual(fautes, [], `${quoi}:\n${fautes.join('\n')}`);
}

// Opens the command page in tab `t`; its code and document.
async function ouvre_commande(t) {
  await t.va(`${t.base}/domotique.htm`);
  return jusqua(t.page, code_de_la_page, null, 'the command page');
}

// Chooses `commande`, answers `reponse` (a number; none keeps what is typed) and taps
// the send button.
async function envoie_commande(t, commande, reponse) {
  await t.choisit('select[name=Device]', commande.nom);
  if (reponse !== undefined) await t.remplit('input[name=Code]', String(reponse));
  await t.touche('button[type=submit]');
}

// Sends `commande` with the right answer to `code` and waits for its confirmation,
// its run and its OK line; the confirmation's links.
async function commande_confirmee(t, commande, code) {
  const lances = lancements(t.dossier, commande);
  const lignes = lignes_journal(t.dossier, 'OK', commande.nom);
  await envoie_commande(t, commande, calcule_reponse(formule, code));
  await jusqua(t.page, montre, 'a été prise en compte', `the confirmation of ${commande.nom}`);
  assert.ok(await attends(() => lancements(t.dossier, commande) === lances + 1), `${commande.nom} did not run`);
  assert.ok(await attends(() => lignes_journal(t.dossier, 'OK', commande.nom) === lignes + 1),
    `no OK line for ${commande.nom} in the text journal`);
  return liens_et_texte(t);
}

// The page's links (address and words) and its text, blanks folded.
function liens_et_texte(t) {
  return t.page.evaluate(() => ({
    liens: [...document.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.textContent.trim()]),
    texte: document.body.innerText.replace(/\s+/g, ' '),
  }));
}

// The links of a confirmation, and of the same form sent again: the run, a new
// command, the journal.
function verifie_liens_prise(vu, commande) {
  assert.ok(vu.texte.includes(`Votre commande : commande: ${commande.nom}`), `the page says: ${vu.texte}`);
  assert.deepEqual(vu.liens.map(([href, mots]) => [href.replace(/\d+$/, 'K'), mots]),
    [['etat.htm?n=K', 'Suivre l\'exécution'], ['domotique.htm', 'nouvelle commande'], ['journal.htm', 'journal']]);
}

// Steps run once in each browser: what it makes of the home-screen icons.
const pas_navigateur = [
  ['the home-screen icons as the browser reads them: the manifest linked and parsed, its icons decoded at their sizes', async (t) => {
    await ouvre_commande(t);
    const vu = await t.page.evaluate(async () => {
      const taille = async (adresse) => {
        const image = new Image();
        image.src = adresse;
        await image.decode();
        return `${image.naturalWidth}x${image.naturalHeight}`;
      };
      const lien = document.querySelector('link[rel=manifest]');
      const reponse = await fetch(lien.href);
      const manifeste = await reponse.json();
      const apple = document.querySelector('link[rel=apple-touch-icon]').href;
      return {
        adresse: lien.href, statut: reponse.status, nom: manifeste.name, affichage: manifeste.display,
        debut: new URL(manifeste.start_url, lien.href).href,
        icones: await Promise.all(manifeste.icons.map(async (i) => {
          const adresse = new URL(i.src, lien.href).href;
          return `${adresse} ${i.sizes} ${await taille(adresse)}`;
        })),
        apple: `${apple} ${await taille(apple)}`,
      };
    });
    assert.equal(vu.adresse, `${t.base}/manifest.json`);
    assert.equal(vu.statut, 200);
    assert.deepEqual([vu.nom, vu.affichage, vu.debut], ['Torvane', 'standalone', `${t.base}/`]);
    for (const attendue of [`${t.base}/icone-192.png 192x192 192x192`, `${t.base}/icone-512.png 512x512 512x512`]) {
      assert.ok(vu.icones.includes(attendue), `no icon "${attendue}" in ${JSON.stringify(vu.icones)}`);
    }
    assert.equal(vu.apple, `${t.base}/apple-touch-icon.png 180x180`);
  }],
];

// The steps of each screen: each page that a household meets, from the command page.
const pas_telephone = [
  ['the command page: no command chosen at first, the form not sent without one, its code kept for the choice', async (t) => {
    const { code, origine } = await ouvre_commande(t);
    const liste = await t.page.evaluate(() => {
      const choix = document.querySelector('select[name=Device]');
      const premiere = choix.options[0];
      return { requise: choix.required, valeur: choix.value, invalide: choix.matches(':invalid'),
        premiere: [premiere.textContent, premiere.getAttribute('value'), premiere.selected] };
    });
    assert.deepEqual(liste, { requise: true, valeur: '', invalide: true, premiere: [choix_vide, '', true] });
    await verifie_telephone(t, 'command page', genres.commande);
    const journal_avant = journal_texte(t.dossier);
    const erreurs_avant = journal_erreurs(t.dossier);
    // The right answer typed, no command chosen: the browser keeps the form.
    await t.remplit('input[name=Code]', String(calcule_reponse(formule, code)));
    await t.touche('button[type=submit]');
    await pause(500);
    const apres = await t.page.evaluate(() => ({ origine: performance.timeOrigin,
      bouton: document.querySelector('button[type=submit]')?.disabled })).catch(() => null);
    assert.ok(apres?.origine === origine, 'the form without a command was sent: another page came');
    assert.equal(apres.bouton, false, 'the send button rests as if the form had gone');
    assert.equal(journal_texte(t.dossier), journal_avant, 'the form without a command reached the server: a journal line');
    assert.equal(journal_erreurs(t.dossier), erreurs_avant, 'the form without a command reached the server: an error-log entry');
    // Nothing used the code: the same answer with a command is accepted.
    const lances = lancements(t.dossier, commandes.volet_bat);
    await envoie_commande(t, commandes.volet_bat);
    await jusqua(t.page, montre, 'a été prise en compte', 'the confirmation of the command chosen after');
    assert.ok(await attends(() => lancements(t.dossier, commandes.volet_bat) === lances + 1), 'the command did not run');
  }],

  ['the confirmation, then Back: a command page with a new code, whose right answer is accepted', async (t) => {
    const { code } = await ouvre_commande(t);
    verifie_liens_prise(await commande_confirmee(t, commandes.volet_bat, code), commandes.volet_bat);
    await verifie_telephone(t, 'confirmation', genres.prise);
    await t.retour();
    const nouvelle = await jusqua(t.page, (ancien) => {
      const vu = (document.readyState !== 'loading' && document.getElementById('code')?.textContent) || '';
      return /^[1-9]{6}$/.test(vu) && vu !== ancien && vu;
    }, code, `Back from the confirmation: a command page with a code other than ${code}`, 5000);
    assert.equal(new URL(t.page.url()).pathname, '/domotique.htm');
    verifie_liens_prise(await commande_confirmee(t, commandes.arrosage_sh, nouvelle), commandes.arrosage_sh);
    // These browsers ask the page afresh on Back, its form posting to its own address.
    // One that shows it again from memory instead tells the page so: the page then
    // asks itself afresh.
    const { origine } = await ouvre_commande(t);
    await t.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
    await jusqua(t.page, (avant) => document.readyState !== 'loading' && performance.timeOrigin !== avant
      && /^[1-9]{6}$/.test(document.getElementById('code')?.textContent), origine,
    'the command page shown again from memory, asked afresh', 5000);
  }],

  ['the same form sent again: "a déjà été prise en compte", nothing run again', async (t) => {
    const { code } = await ouvre_commande(t);
    await commande_confirmee(t, commandes.arrosage_sh, code);
    const lances = lancements(t.dossier, commandes.arrosage_sh);
    // The form's values posted again from the confirmation, as a copy of the page would.
    await t.page.evaluate((valeurs) => {
      const formulaire = document.createElement('form');
      formulaire.method = 'POST';
      formulaire.action = 'domotique.htm';
      for (const [nom, valeur] of Object.entries(valeurs)) {
        formulaire.append(Object.assign(document.createElement('input'), { type: 'hidden', name: nom, value: valeur }));
      }
      document.body.append(formulaire);
      formulaire.submit();
    }, { Device: commandes.arrosage_sh.nom, Code: String(calcule_reponse(formule, code)) });
    await jusqua(t.page, montre, 'a déjà été prise en compte', 'the page of the form sent again');
    verifie_liens_prise(await liens_et_texte(t), commandes.arrosage_sh);
    await verifie_telephone(t, 'deja prise', genres.prise);
    await pause(300);
    assert.equal(lancements(t.dossier, commandes.arrosage_sh), lances, 'the form sent again ran the command again');
  }],

  ['a command that cannot start: the orange page says why', async (t) => {
    const { code } = await ouvre_commande(t);
    await envoie_commande(t, commandes.sans_interprete, calcule_reponse(formule, code));
    await jusqua(t.page, montre, 'La commande n\'a pas pu être lancée', 'the page of a command not started');
    const vu = await liens_et_texte(t);
    assert.ok(vu.texte.includes(`commande: ${commandes.sans_interprete.nom}`), `the page says: ${vu.texte}`);
    assert.ok(vu.texte.includes(`lancée : interpréteur introuvable : ${commandes.sans_interprete.interprete}`),
      `the page says: ${vu.texte}`);
    assert.deepEqual(vu.liens, [['domotique.htm', 'nouvelle commande'], ['journal.htm', 'journal']]);
    await verifie_telephone(t, 'non lancee', genres.non_lancee);
    assert.equal(lancements(t.dossier, commandes.sans_interprete), 0);
  }],

  ['a run followed: its page from the confirmation, with its output, then the list of runs, newest first', async (t) => {
    const { code } = await ouvre_commande(t);
    const { liens } = await commande_confirmee(t, commandes.volet_bat, code);
    const numero = liens[0][0].match(/^etat\.htm\?n=(\d+)$/)[1];
    await t.touche('a[href^="etat.htm?n="]');
    // A run that has not written yet is shown again 2 s later.
    await jusqua(t.page, (texte) => document.readyState !== 'loading'
      && (document.querySelector('pre')?.textContent ?? '').includes(texte), sortie_commande, 'the run\'s output', 6000);
    assert.equal(t.page.url(), `${t.base}/etat.htm?n=${numero}`);
    const vu = await liens_et_texte(t);
    assert.ok(vu.texte.includes(`Exécution n° ${numero}`), `the page says: ${vu.texte}`);
    assert.deepEqual(vu.liens.slice(-2), [['etat.htm', 'Toutes les exécutions'], ['domotique.htm', 'Page des commandes']]);
    await verifie_telephone(t, 'etat.htm?n=K', genres.etat);
    await t.touche('a[href="etat.htm"]');
    await jusqua(t.page, montre, 'Exécutions', 'the list of runs');
    const liste = await liens_et_texte(t);
    assert.equal(liste.liens[0]?.[0], `etat.htm?n=${numero}`, `the newest run is not first: ${JSON.stringify(liste.liens)}`);
    assert.deepEqual(liste.liens.at(-1), ['domotique.htm', 'Page des commandes']);
    await verifie_telephone(t, 'etat.htm', genres.etat);
  }],

  ['the error page', async (t) => {
    await t.va(`${t.base}/t_err.htm`);
    await jusqua(t.page, montre, 'Demande refusée', 'the error page');
    await verifie_telephone(t, 'error page', genres.erreur);
  }],
];

// Runs the steps in every browser, screen width and colour scheme, against the server
// at `lieux.base`; each step is said with its browser and screen.
async function lance_telephone(lieux, bilan) {
  for (const [nom_navigateur, ouvre] of Object.entries(ouvreurs)) {
    for (const schema of schemas) {
      let navigateur = null;
      try {
        navigateur = await ouvre(schema);
      } catch (e) {
        echec(bilan, `phone, ${nom_navigateur} ${schema}: the browser's start`, e);
        continue;
      }
      try {
        for (const largeur of largeurs_telephone) {
          const ecran_vu = `${nom_navigateur} ${largeur} px ${schema}`;
          const t = { ...lieux, largeur, schema, nom_ecran: ecran_vu.replace(/\W+/g, '-') };
          Object.assign(t, await navigateur.onglet(largeur));
          const premier = schema === schemas[0] && largeur === largeurs_telephone[0];
          for (const [nom_pas, pas] of [...(premier ? pas_navigateur : []), ...pas_telephone]) {
            const nom = `phone, ${ecran_vu}: ${nom_pas}`;
            try {
              await pas(t);
              bilan.reussis++;
              console.log(`ok - ${nom}`);
            } catch (e) {
              bilan.echoues++;
              console.log(`FAIL - ${nom}\n  ${String(e.message ?? e).split('\n').join('\n  ')}`);
              await t.page.screenshot({ path: path.join(rep_artefacts, `echec-telephone-${bilan.reussis + bilan.echoues}.png`),
                fullPage: true }).catch(() => {});
              // The next step starts in a new tab, whatever this one was left doing.
              await t.ferme().catch(() => {});
              Object.assign(t, await navigateur.onglet(largeur));
            }
          }
          await t.ferme();
        }
      } finally {
        await navigateur.ferme();
      }
    }
  }
}

// Runs `liste` in a fresh browser on a phone-sized screen; each scenario gets the
// browser, its context and `lieux`. `drapeaux` go to chromium besides the usual ones.
async function lance_scenarios(liste, lieux, bilan, { drapeaux = [], prefixe = '', env = undefined } = {}) {
  const executable = cherche_dans_path('chromium') ?? cherche_dans_path('chromium-browser');
  assert.ok(executable, 'no chromium on PATH');
  const navigateur = await chromium.launch({ executablePath: executable, args: [...drapeaux_chromium, ...drapeaux], env });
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

// Makes the home's authority and the server's pair it signs in the program folder, as
// the package does (scripts/certificat.sh); the authority's PEM text, the one
// certificate that the walk's clients and browser trust.
function fabrique_certificat(dossier) {
  execFileSync(path.join(racine, 'scripts', 'certificat.sh'), [dossier], { stdio: ['ignore', 'ignore', 'pipe'] });
  return fs.readFileSync(path.join(dossier, 'torvane-ca.crt'));
}

// A home folder whose NSS database trusts the authority `ca` for servers, as a user
// who installed it does: chromium reads it from there.
function maison_qui_fait_confiance(ca) {
  const maison = fs.mkdtempSync(path.join(os.tmpdir(), 'torvane-e2e-nss-'));
  const base = path.join(maison, '.pki', 'nssdb');
  fs.mkdirSync(base, { recursive: true });
  const fichier = path.join(maison, 'torvane-ca.crt');
  fs.writeFileSync(fichier, ca);
  execFileSync('certutil', ['-d', `sql:${base}`, '-N', '--empty-password'], { stdio: 'ignore' });
  execFileSync('certutil', ['-d', `sql:${base}`, '-A', '-t', 'C,,', '-n', 'Torvane', '-i', fichier], { stdio: 'ignore' });
  return maison;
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
// and key for 127.0.0.1, and the scenarios are given the HTTPS address. With
// `telephone`, the phone walk runs instead of `liste`.
async function marche(liste, bilan, { https = false, telephone = false } = {}) {
  const prefixe = https ? 'https-' : telephone ? 'telephone-' : '';
  const quelle = https ? 'the https walk' : telephone ? 'the phone walk' : 'the walk';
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
      // The browser trusts the home's authority as a phone told to trust it does: no
      // warning, no exception for this certificate.
      const maison = maison_qui_fait_confiance(ca);
      try {
        await lance_scenarios(liste, { base: `https://127.0.0.1:${demarre.port_tls}`, base_clair, dossier, ca,
          port_tls: demarre.port_tls, sortie: serveur.sortie }, bilan,
        { env: { ...process.env, HOME: maison }, prefixe: 'https: ' });
      } finally {
        fs.rmSync(maison, { recursive: true, force: true });
      }
    } else if (telephone) {
      await lance_telephone({ base: base_clair, dossier }, bilan);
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
  await marche([], bilan, { telephone: true });
  clearTimeout(garde);
  console.log(`e2e: ${bilan.reussis} passed, ${bilan.echoues} failed`);
  return bilan.echoues === 0 ? 0 : 1;
}

process.exitCode = await principal();
