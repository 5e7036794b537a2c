// auth_fixture.h: a credential cache on the test host, checked and freed
// after each test, with atoms released at the end.
#pragma once

#include <string>
#include <vector>

#include "engine/base/atoms.h"
#include "engine/net/http_auth.h"
#include "support/test_host.h"

class AuthCacheTest : public EngineTest {
protected:
    AuthCache cache;
    std::vector<Atom> atoms;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, AuthCache_Init(&cache));
    }
    void TearDown() override
    {
        const char *why = "";
        EXPECT_EQ(1, AuthCache_Check(&cache, &why)) << why;
        AuthCache_Free(&cache);
        for (Atom a : atoms)
            Atom_AddRef(a, -1);
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }
    // An atom the test holds until its end.
    Atom Intern(const std::string &text)
    {
        atoms.push_back(Atom_Intern(text.data(), (int32_t)text.size(), 0));
        return atoms.back();
    }
};
