#!/bin/sh
# Exemple de commande : remplacez ces lignes par l'action réelle.
date '+%Y-%m-%d %H:%M:%S fermeture des volets' >> exemple_actions.log
