// classify_support.h: loads for the classifier and body-reader tests.
//
// ClassifyTest starts the heap with blocks moving at every allocation, a
// media-type registry, a loader and a loader parameter block as the engine
// context fills it (default family 1, detection family 1, 4096-byte
// windows, no markup hooks). Loads are memory resources whose response
// header text the test sets, written at once or in pieces.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <cstring>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "support/test_host.h"
#include "support/test_paths.h"

// The bytes of a fixture in tests/data/classify/.
inline std::string ReadFixture(const char *name) {
    std::ifstream in(TestPaths_Source() + "/tests/data/classify/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ClassifyTest : public MovingHeapTest {
protected:
    void SetUp() override {
        MovingHeapTest::SetUp();
        ASSERT_EQ(1, IdTree_Init(&tree));
        ASSERT_EQ(1, MediaTypes_Init(&types, &tree));
        schemes = SchemeRegistry{&tree, 0, 7, 0, 80, 443, -2};
        ASSERT_EQ(1, Loader_Init(&loader, nullptr, nullptr, &types, &schemes));
        params = LoaderParams{};
        params.media_types = &types;
        params.charset_family = &family;
        params.word2 = -1;
        params.word3 = 1;
        for (int32_t &size : params.sizes) size = 4096;
        loader.classifier_params = &params;
    }
    void TearDown() override {
        for (LoadHandle *h : handles) LoadHandle_Release(h);
        handles.clear();
        Loader_Term(&loader);
        MediaTypes_Term(&types);
        MovingHeapTest::TearDown();
    }

    // A memory resource for the URL with the response header lines
    // ("Name: value\r\n" each; null none), released at tear-down. The
    // stream's type stays undecided (-2) unless media_type is given.
    LoadHandle *Load(const char *url, const char *headers, int32_t media_type = -2,
                     int32_t forced_charset = -2) {
        Atom atom = Atom_Intern(url, (int32_t)strlen(url), 0);
        EXPECT_NE(nullptr, atom);
        LoadHandle *h = nullptr;
        EXPECT_EQ(0, Loader_CreateMemoryResource(&loader, atom, media_type, forced_charset, 0, &h));
        Atom_AddRef(atom, -1);
        if (!h) return nullptr;
        handles.push_back(h);
        if (headers) {
            HandleString text = HStr_Create(headers, (int32_t)strlen(headers));
            EXPECT_NE(nullptr, text);
            h->job->stream->header_text = text;
        }
        return h;
    }
    void Write(LoadHandle *h, const std::string &bytes) {
        if (bytes.empty()) return;
        ASSERT_EQ(1, LoadHandle_WriteData(h, bytes.data(), (int32_t)bytes.size()));
    }
    void End(LoadHandle *h) { LoadHandle_EndData(h); }
    LoadHandle *Complete(const char *url, const char *headers, const std::string &body,
                         int32_t media_type = -2, int32_t forced_charset = -2) {
        LoadHandle *h = Load(url, headers, media_type, forced_charset);
        Write(h, body);
        End(h);
        return h;
    }

    IdTree tree;
    MediaTypeRegistry types;
    SchemeRegistry schemes;
    ResourceLoader loader;
    LoaderParams params;
    int32_t family = 1;   // the engine's default charset family
    std::vector<LoadHandle *> handles;
};
