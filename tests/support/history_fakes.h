// history_fakes.h: document resource objects and their snapshots, for
// tests of the session history's snapshot cache.
//
// FakeResources makes document objects (with an owner, as the parts of a
// store have) for given URLs and bytes. A document object's snapshot
// operation makes a snapshot object (no owner) that equals any other
// snapshot of the same document; a snapshot reopens as a new document
// object; a document object's open-part operation serves its bytes as a
// memory resource under its URL. Each operation is counted.
#pragma once

#include <string>
#include <vector>

#include "engine/net/resource_object.h"

struct ResourceLoader;

struct FakeResources {
    ResourceLoader *loader = nullptr;
    std::vector<std::string> urls, bytes;   // by document index
    int snapshot_result = 0;                // nonzero: the snapshot operation fails with it
    int snapshots = 0, reopens = 0, parts_opened = 0, snapshots_freed = 0, documents_freed = 0;
    HeapHandle store = nullptr;             // the owner every document object names

    // A document object for the URL and bytes (one reference), or 0.
    ResourceObject document(const std::string &url, const std::string &page_bytes);
    // The document index an object stands for, -1 none.
    static int index_of(ResourceObject object);
    static bool is_snapshot(ResourceObject object);
    void clear();
    ~FakeResources() { clear(); }
};
