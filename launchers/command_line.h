// command_line.h: the programs' arguments as the one UTF-16 command line
// the launchers work on: joined with single blanks, the program's own name
// left out.
#pragma once

#include <QString>

inline QString JoinArguments(int argc, char **argv)
{
    QString line;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            line += u' ';
        line += QString::fromLocal8Bit(argv[i]);
    }
    return line;
}
