// python_oracle.h: runs tests/data/codecs/oracle.py over a list of byte
// strings and returns its answers, one per input (hex-decoded, or "-").
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/hex.h"
#include "support/command_output.h"
#include "support/test_paths.h"

inline std::string Oracle_Hex(const std::string &bytes) { return HexOf(bytes); }

inline std::string Oracle_Unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

// The answers of the oracle in the given mode; empty when Python could not run.
inline std::vector<std::string> Oracle_Run(const std::string &mode, const std::vector<std::string> &inputs)
{
    std::string path = TestHost_TempDir() + "/oracle_" + mode + ".txt";
    {
        std::ofstream out(path);
        for (const std::string &input : inputs)
            out << Oracle_Hex(input) << "\n";
    }
    std::string command = "python3 " + TestPaths_Source() + "/tests/data/codecs/oracle.py " + mode + " " + path;
    std::vector<std::string> answers;
    for (const std::string &line : CommandLines(command))
        answers.push_back(line == "-" ? line : Oracle_Unhex(line));
    return answers;
}
