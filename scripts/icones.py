#!/usr/bin/env python3
# Draws the site's icons for the home screens of phones and writes them in data/:
#   apple-touch-icon.png  180x180, opaque RGB: the blue fills the whole image, iOS
#                         rounds the corners itself;
#   icone-192.png         192x192 RGBA, the rounded blue square, transparent corners;
#   icone-512.png         512x512 RGBA, the same; the motif stays inside the central
#                         circle of 80 % of the side, so it also serves as a maskable
#                         icon (whatever shape a launcher cuts keeps the whole motif);
#   favicon.ico           the 16x16 and 32x32 images of the current favicon.ico, kept
#                         byte for byte, then a new 48x48 one (32-bit DIB, like them);
#   manifest.json         the web app manifest that lists the two icone-*.png.
# The motif is the one of the 32x32 favicon image, in its 32-unit grid: a blue rounded
# square, a yellow sun in the top right corner (a quarter disc and a quarter ring),
# a red roof, a cream house with a yellow window and a brown door. Each pixel is the
# mean of 4x4 samples.
# The output is the same, byte for byte, on every run.
# Usage, from the project's root: python3 scripts/icones.py
# Only the standard library is used (PNG by zlib, ICO by hand).

import json
import math
import struct
import sys
import zlib
from pathlib import Path

DONNEES = Path(__file__).resolve().parent.parent / "data"

BLEU = (0x1F, 0x4E, 0x8C)
JAUNE = (0xFF, 0xC8, 0x2E)
ROUGE = (0xD9, 0x3A, 0x2B)
CREME = (0xF4, 0xF1, 0xE8)
BRUN = (0x5A, 0x3A, 0x23)

# Samples per pixel along each axis.
SOUS_PAS = 4


def couleur_motif(u, v):
    """The colour of the motif at (u, v), in units of the 32-unit grid, y downwards."""
    if 16.5 <= v < 28.0 and 8.0 <= u < 24.0:
        if 18.0 <= u < 22.0 and v >= 20.0:
            return BRUN
        if 11.0 <= u < 15.5 and 19.0 <= v < 23.0:
            return JAUNE
        return CREME
    # The roof: apex (16, 7), eaves from (5, 17) to (27, 17); the house covers its
    # bottom half unit.
    if 7.0 <= v < 17.0 and abs(u - 16.0) <= (v - 7.0) * 1.1:
        return ROUGE
    # The sun: a quarter disc and a quarter ring about (23.5, 6.5), opening towards
    # the corner.
    if u >= 23.5 and v <= 6.5:
        d2 = (u - 23.5) ** 2 + (v - 6.5) ** 2
        if d2 <= 6.25 or 14.0625 <= d2 <= 30.25:
            return JAUNE
    return BLEU


def dans_carre_arrondi(x, y, x0, y0, x1, y1, r):
    if x < x0 or x >= x1 or y < y0 or y >= y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dessine(taille, fond, centre, echelle):
    """Rows of (r, g, b, a) pixels, straight alpha.

    fond: None for a background that fills the image, else (x0, y0, x1, y1, radius),
    a rounded square in fractions of the side. The motif point `centre` (grid units)
    sits at the image's centre, and `echelle` is the image side per grid unit."""
    n = SOUS_PAS
    decalages = [(k + 0.5) / n for k in range(n)]
    lignes = []
    for py in range(taille):
        ligne = []
        for px in range(taille):
            r = g = b = opaques = 0
            for dy in decalages:
                ty = (py + dy) / taille
                v = centre[1] + (ty - 0.5) / echelle
                for dx in decalages:
                    tx = (px + dx) / taille
                    if fond is not None and not dans_carre_arrondi(tx, ty, *fond):
                        continue
                    c = couleur_motif(centre[0] + (tx - 0.5) / echelle, v)
                    r += c[0]
                    g += c[1]
                    b += c[2]
                    opaques += 1
            if opaques == 0:
                ligne.append((0, 0, 0, 0))
            else:
                moitie = opaques // 2
                ligne.append(((r + moitie) // opaques, (g + moitie) // opaques, (b + moitie) // opaques,
                              (255 * opaques + n * n // 2) // (n * n)))
        lignes.append(ligne)
    return lignes


def png(lignes, alpha):
    """A PNG, 8 bits a channel, RGBA or RGB; each row filtered the way that sums to the
    least (the usual heuristic)."""
    hauteur, largeur = len(lignes), len(lignes[0])
    canaux = 4 if alpha else 3
    brut = bytearray()
    precedente = bytes(largeur * canaux)
    for ligne in lignes:
        octets = bytes(c for p in ligne for c in p[:canaux])
        choix = []
        for filtre in range(5):
            f = bytearray(len(octets))
            for i, x in enumerate(octets):
                a = octets[i - canaux] if i >= canaux else 0
                h = precedente[i]
                ah = precedente[i - canaux] if i >= canaux else 0
                if filtre == 0:
                    pred = 0
                elif filtre == 1:
                    pred = a
                elif filtre == 2:
                    pred = h
                elif filtre == 3:
                    pred = (a + h) // 2
                else:
                    p = a + h - ah
                    pa, pb, pc = abs(p - a), abs(p - h), abs(p - ah)
                    pred = a if pa <= pb and pa <= pc else (h if pb <= pc else ah)
                f[i] = (x - pred) & 0xFF
            choix.append((sum(x if x < 128 else 256 - x for x in f), filtre, f))
        _, filtre, f = min(choix, key=lambda t: (t[0], t[1]))
        brut.append(filtre)
        brut += f
        precedente = octets

    def bloc(genre, contenu):
        return struct.pack(">I", len(contenu)) + genre + contenu + struct.pack(">I", zlib.crc32(genre + contenu))

    entete = struct.pack(">IIBBBBB", largeur, hauteur, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + bloc(b"IHDR", entete) + bloc(b"IDAT", zlib.compress(bytes(brut), 9))
            + bloc(b"IEND", b""))


def dib_32(lignes):
    """The image of an ICO entry: a BITMAPINFOHEADER (height doubled for the mask),
    BGRA rows bottom up, then the 1-bit mask, set where a pixel is fully transparent
    for readers that ignore the alpha."""
    taille = len(lignes)
    pas_masque = (taille + 31) // 32 * 4
    pixels = bytearray()
    masque = bytearray()
    for ligne in reversed(lignes):
        for r, g, b, a in ligne:
            pixels += bytes((b, g, r, a))
        bits = bytearray(pas_masque)
        for x, p in enumerate(ligne):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        masque += bits
    entete = struct.pack("<IiiHHIIiiII", 40, taille, 2 * taille, 1, 32, 0, len(pixels) + len(masque), 0, 0, 0, 0)
    return entete + bytes(pixels) + bytes(masque)


def ico(images):
    """images: (directory entry without its offset, image bytes), in order."""
    sortie = struct.pack("<HHH", 0, 1, len(images))
    decalage = 6 + 16 * len(images)
    for entree, octets in images:
        sortie += entree + struct.pack("<I", decalage)
        decalage += len(octets)
    return sortie + b"".join(o for _, o in images)


def images_du_favicon(chemin):
    """The current favicon's entries by width: (entry without its offset, bytes)."""
    octets = chemin.read_bytes()
    reserve, genre, nombre = struct.unpack_from("<HHH", octets, 0)
    if reserve != 0 or genre != 1:
        sys.exit(f"{chemin.name}: not an icon file")
    trouvees = {}
    for i in range(nombre):
        entree = octets[6 + 16 * i:6 + 16 * i + 16]
        largeur = entree[0] or 256
        longueur, decalage = struct.unpack_from("<II", entree, 8)
        if decalage + longueur > len(octets):
            sys.exit(f"{chemin.name}: entry {i} runs past the end of the file")
        trouvees[largeur] = (entree[:12], octets[decalage:decalage + longueur])
    return trouvees


# The drawings. The favicon's grid as it is: the rounded square from 1 to 31, radius 5.
FAVICON = dict(fond=(1 / 32, 1 / 32, 31 / 32, 31 / 32, 5 / 32), centre=(16.0, 16.0), echelle=1 / 32)

# The large icons: the rounded square from edge to edge (the favicon's corner radius,
# one sixth of the side), the motif scaled down about (16, 14) so that all of it, sun
# included, lies within 0.39 of the side from the centre: inside the safe circle of a
# maskable icon (0.4), the house still centred left to right. 16.13 units is just over
# the farthest the motif reaches from (16, 14): the house's bottom corners, the sun's
# outer ring a little short of them.
MOTIF_RESSERRE = dict(centre=(16.0, 14.0), echelle=0.39 / 16.13)
ICONE = dict(fond=(0.0, 0.0, 1.0, 1.0, 1 / 6), **MOTIF_RESSERRE)
APPLE = dict(fond=None, **MOTIF_RESSERRE)

MANIFESTE = {
    "name": "Torvane",
    "short_name": "Torvane",
    "lang": "fr",
    "start_url": "/",
    "display": "standalone",
    "background_color": "#f4f7f6",
    "theme_color": "#0a8078",
    "icons": [
        {"src": "icone-192.png", "sizes": "192x192", "type": "image/png", "purpose": "any"},
        {"src": "icone-512.png", "sizes": "512x512", "type": "image/png", "purpose": "any"},
        {"src": "icone-512.png", "sizes": "512x512", "type": "image/png", "purpose": "maskable"},
    ],
}


def main():
    favicon = DONNEES / "favicon.ico"
    anciennes = images_du_favicon(favicon)
    for largeur in (16, 32):
        if largeur not in anciennes:
            sys.exit(f"{favicon.name}: no {largeur}x{largeur} image to keep")

    sorties = {
        "apple-touch-icon.png": png(dessine(180, **APPLE), alpha=False),
        "icone-192.png": png(dessine(192, **ICONE), alpha=True),
        "icone-512.png": png(dessine(512, **ICONE), alpha=True),
    }
    image_48 = dib_32(dessine(48, **FAVICON))
    entree_48 = struct.pack("<BBBBHHI", 48, 48, 0, 0, 1, 32, len(image_48))
    sorties["favicon.ico"] = ico([anciennes[16], anciennes[32], (entree_48, image_48)])
    sorties["manifest.json"] = (json.dumps(MANIFESTE, indent=2, ensure_ascii=True) + "\n").encode("ascii")

    for nom, octets in sorties.items():
        (DONNEES / nom).write_bytes(octets)
        print(f"data/{nom}: {len(octets)} bytes")


if __name__ == "__main__":
    main()
