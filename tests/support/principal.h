// The main function of the windowless test programs: the loop runs on the program's
// own epoll dispatcher, as the windowless server does, unless TORVANE_TEST_BOUCLE=qt
// asks for Qt's (the path the server takes with a window).
#pragma once

#include "platform/reseau/repartiteur.h"

#include <QCoreApplication>
#include <QtTest>

inline void choisit_boucle()
{
    if (qEnvironmentVariable("TORVANE_TEST_BOUCLE") != QLatin1String("qt"))
        QCoreApplication::setEventDispatcher(new RepartiteurEpoll);
}

#define TORVANE_TEST_MAIN(Classe)                  \
    int main(int argc, char **argv)                \
    {                                              \
        choisit_boucle();                          \
        QCoreApplication app(argc, argv);          \
        Classe essai;                              \
        QTEST_SET_MAIN_SOURCE_PATH                 \
        return QTest::qExec(&essai, argc, argv);   \
    }
