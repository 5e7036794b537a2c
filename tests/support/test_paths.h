// test_paths.h: the folders of the checkout and of its build tree that
// tests read data from and run programs from.
//
// CMake writes them into one small generated source (test_paths.cpp.in)
// when it configures, so they reach the tests at run time and no test
// object's compile command names the checkout: a clone in another folder
// reuses the compiled test objects from the compiler cache and still reads
// its own files. Each path has no trailing slash.
#pragma once

#include <string>

const std::string &TestPaths_Source();    // the project's root folder
const std::string &TestPaths_Data();      // tests/data
const std::string &TestPaths_Tools();     // the test tools and helper programs (build/tests/tools)
const std::string &TestPaths_Programs();  // the build tree's root: QVBrowser, QVInstall, libQVSetup.so, …
const std::string &TestPaths_Stub();      // the stub browser library beside QVBrowserOnStub
