#!/bin/sh
# Exemple de commande : remplacez ces lignes par l'action réelle
# (relais, prise connectée, script de volets...).
# Le dossier de travail est le dossier des commandes.
date '+%Y-%m-%d %H:%M:%S eclairage salon' >> exemple_actions.log
