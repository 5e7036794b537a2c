// tab_rows.h: a data file of tab-separated fields, one row a line, as the
// oracle tables under tests/data keep their cases.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Every line of the file as its fields (an empty line gives no field);
// a file that cannot be opened fails the test and gives no rows.
inline std::vector<std::vector<std::string>> TabRows_Read(const std::string &path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t'))
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}
