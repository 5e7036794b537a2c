// cert_store.cpp: the certificate store over its providers.
//
// Divisions: filters; sessions and records; walks and searches; listing;
// adding; entries through a store-backed list; client chains.
#include "cert_store.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/certificate.h"

namespace {

// Every change of an entry goes through these, which count it on the
// provider: trust decisions kept elsewhere (the TLS client's sessions) are
// dropped when the count moves.
int32_t provider_add(CertProvider *p, uintptr_t session, const StoreEntry *entry, int32_t *id)
{
    // The count moves before the call and whatever the call returns, so a failed add costs a
    // cached trust decision but no attempted change goes uncounted. Removes and updates below
    // count the same way.
    p->changes++;
    return p->add(p, session, entry, id);
}
int32_t provider_remove(CertProvider *p, uintptr_t session, int32_t id)
{
    p->changes++;
    return p->remove(p, session, id);
}
int32_t provider_update(CertProvider *p, uintptr_t session, int32_t id, const StoreEntry *entry, uint32_t mask)
{
    p->changes++;
    return p->update(p, session, id, entry, mask);
}

bool valid_index(int32_t index) { return index >= 0 && index < CERT_STORE_PROVIDERS; }

// The flag alone is not enough: callers index the provider array right after this test, so the
// array must be present too.
bool is_open(const CertStore *store) { return store && (store->flags & CERT_STORE_OPEN) && store->providers; }

// The part [offset, offset + length) of the entry's DER, or null when it
// lies outside the DER or is empty.
const uint8_t *der_part(const StoreEntry *e, int32_t offset, int32_t length)
{
    // The offset -1 stored for a CRL's serial and subject is refused here, so serial and subject
    // matches on a CRL get null and fail without a case of their own.
    if (!e->der || e->der_length <= 0 || offset < 0 || length <= 0)
        return nullptr;
    // The sum is taken in 64 bits: offset 2147483647 with length 1 would overflow an int32_t,
    // while here it is simply larger than der_length.
    if ((int64_t)offset + length > e->der_length)
        return nullptr;
    return e->der + offset;
}

// 1 when the Name at (bytes, length) equals the entry's Name part.
int name_equals(const uint8_t *name, int32_t name_length, const uint8_t *part, int32_t part_length)
{
    if (!name || name_length <= 0 || !part)
        return 0;
    NameCursor cursor;
    // Only the Name and its length are set below; the rest of the cursor has to be zero because
    // Cert_Compare receives the whole record.
    std::memset(&cursor, 0, sizeof cursor);
    cursor.name = name;
    cursor.length = name_length;
    return Cert_Compare(&cursor, part, part_length);
}

}  // namespace

// ---- Filters -------------------------------------------------------------------

int StoreFilter_Match(const StoreFilter *filter, const StoreEntry *entry)
{
    if (!filter || !entry)
        return 0;
    uint32_t cls = entry->cls & 0xFF;
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined. A
    // CRL, class 4, needs bit 0x10 in the mask.
    if (cls >= 32 || !(filter->class_mask & (1u << cls)))
        return 0;
    // Null when the entry has no usable issuer part; name_equals then answers 0, so the issuer
    // cases below need no check of their own.
    const uint8_t *issuer = der_part(entry, entry->issuer_offset, entry->issuer_length);
    switch (filter->kind) {
    case STORE_MATCH_ANY:
        return 1;
    case STORE_MATCH_LABEL: {
        const char *value = static_cast<const char *>(filter->value);
        if (!value || !entry->label || entry->label_length <= 0)
            return 0;
        // The entry's label carries a length and need not end in NUL. Comparing lengths first
        // bounds the memcmp and keeps "abc" from matching the stored label "abcd".
        int32_t n = Str_Length(value);
        return n == entry->label_length && std::memcmp(value, entry->label, (size_t)n) == 0;
    }
    case STORE_MATCH_ISSUER:
        return name_equals(static_cast<const uint8_t *>(filter->value), filter->value_length, issuer,
                           entry->issuer_length);
    case STORE_MATCH_SUBJECT:
        return name_equals(static_cast<const uint8_t *>(filter->value), filter->value_length,
                           der_part(entry, entry->subject_offset, entry->subject_length), entry->subject_length);
    // A serial number is unique only within one issuer, so both must agree. The cheap length and
    // byte comparison of the serial runs before the Name comparison.
    case STORE_MATCH_SERIAL: {
        const Certificate *cert = static_cast<const Certificate *>(filter->value);
        const uint8_t *serial = der_part(entry, entry->serial_offset, entry->serial_length);
        if (!cert || !serial || !cert->serial.bytes || cert->serial.length != entry->serial_length)
            return 0;
        if (std::memcmp(serial, cert->serial.bytes, (size_t)entry->serial_length) != 0)
            return 0;
        return name_equals(cert->issuer.name, cert->issuer.length, issuer, entry->issuer_length);
    }
    case STORE_MATCH_CRL_ISSUER: {
        const Crl *crl = static_cast<const Crl *>(filter->value);
        return crl && name_equals(crl->issuer.name, crl->issuer.length, issuer, entry->issuer_length);
    }
    case STORE_MATCH_DER:
    case STORE_MATCH_DER_TOO:
        return filter->value && entry->der && filter->value_length > 0 && filter->value_length == entry->der_length &&
               std::memcmp(filter->value, entry->der, (size_t)entry->der_length) == 0;
    default:
        return 0;
    }
}

// ---- Sessions and records ------------------------------------------------------

int32_t CertStore_RegisterProvider(CertProvider **providers, int32_t index, CertProvider *provider)
{
    if (!providers || !valid_index(index) || !provider)
        return CERT_STORE_REFUSED;
    // The store calls these pointers without testing them again, so a provider lacking one of the
    // ten is turned away here.
    if (!provider->open || !provider->close || !provider->add || !provider->remove || !provider->begin ||
        !provider->next || !provider->end || !provider->get || !provider->release || !provider->update)
        return CERT_STORE_REFUSED;
    providers[index] = provider;
    return CERT_STORE_OK;
}

// Opens a session on each registered provider, all or nothing. A store that is already open is
// refused, since opening again would overwrite handles that still have to be closed.
int32_t CertStore_Open(CertStore *store, uint32_t mode)
{
    if (!store || !store->providers || (store->flags & CERT_STORE_OPEN))
        return CERT_STORE_REFUSED;
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
        store->sessions[i] = 0;
        CertProvider *p = store->providers[i];
        if (!p)
            continue;
        int32_t r = p->open(p, mode, &store->sessions[i]);
        if (r != CERT_STORE_OK) {
            // The provider that failed is not closed, and whatever it may have written as a handle
            // is dropped. Those before it are closed in reverse: if provider 2 fails, provider 1
            // is closed and then provider 0.
            store->sessions[i] = 0;
            for (int32_t k = i - 1; k >= 0; k--) {
                if (store->providers[k])
                    store->providers[k]->close(store->providers[k], store->sessions[k]);
                store->sessions[k] = 0;
            }
            return r;
        }
    }
    // Set only once all providers have opened, so a failed open leaves a store that is_open
    // rejects and that may be opened again.
    store->flags |= CERT_STORE_OPEN;
    return CERT_STORE_OK;
}

// Does nothing on a store that is not open, so a second close is harmless. The handles are zeroed
// because CertStore_Check expects none in a closed store.
void CertStore_Close(CertStore *store)
{
    if (!is_open(store))
        return;
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
        if (store->providers[i])
            store->providers[i]->close(store->providers[i], store->sessions[i]);
        store->sessions[i] = 0;
    }
    store->flags &= ~CERT_STORE_OPEN;
}

// On success the caller holds the record until CertStore_ReleaseRecord is called with the same
// provider and id. The release must come before CertStore_Close, because a closed store no longer
// passes it on.
int32_t CertStore_GetRecord(CertStore *store, int32_t provider, int32_t id, StoreEntry *entry)
{
    if (!is_open(store) || !valid_index(provider) || !store->providers[provider] || !entry)
        return CERT_STORE_REFUSED;
    CertProvider *p = store->providers[provider];
    return p->get(p, store->sessions[provider], id, entry);
}

void CertStore_ReleaseRecord(CertStore *store, int32_t provider, int32_t id, StoreEntry *entry)
{
    if (!is_open(store) || !valid_index(provider) || !store->providers[provider])
        return;
    CertProvider *p = store->providers[provider];
    p->release(p, store->sessions[provider], id, entry);
}

int CertStore_Check(const CertStore *store)
{
    // A flag bit other than the open one marks the record as damaged.
    if (!store || (store->flags & ~CERT_STORE_OPEN))
        return 0;
    if (!(store->flags & CERT_STORE_OPEN)) {
        for (uintptr_t session : store->sessions)
            if (session)
                return 0;
        return 1;
    }
    if (!store->providers)
        return 0;
    // A registered provider may have the handle 0; only a handle without a provider is an error.
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++)
        if (!store->providers[i] && store->sessions[i])
            return 0;
    return 1;
}

// ---- Walks and searches --------------------------------------------------------

int32_t CertStore_Walk(CertProvider **providers, const uintptr_t *sessions, const StoreFilter *filter)
{
    // The result tells how the walk ended: CERT_STORE_OK means the callback stopped it,
    // CERT_STORE_NONE means it ran through all providers, and anything else is a provider's error.
    if (!providers || !sessions || !filter)
        return CERT_STORE_REFUSED;
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
        CertProvider *p = providers[i];
        if (!p)
            continue;
        uintptr_t cursor = 0;
        int32_t r = p->begin(p, sessions[i], &cursor);
        // A failed begin leaves no cursor to end, and it abandons the whole walk instead of moving
        // on to the next provider.
        if (r != CERT_STORE_OK)
            return r;
        int32_t id;
        // The filter is handed to the provider, which does the matching; the walk does not test
        // the entry again before the callback.
        while ((r = p->next(p, sessions[i], cursor, filter, &id)) == CERT_STORE_OK) {
            if (filter->callback && filter->callback(p, sessions[i], id, filter->context)) {
                p->end(p, sessions[i], cursor);
                return CERT_STORE_OK;
            }
        }
        // Reached when next runs out and also when it fails, so a cursor that was begun is ended
        // on these paths as on the early return above.
        p->end(p, sessions[i], cursor);
        // CERT_STORE_NONE only says that this provider has no more matches, and the next one gets
        // its turn.
        if (r != CERT_STORE_NONE)
            return r;
    }
    return CERT_STORE_NONE;
}

// Providers are asked in index order, so a match in provider 0 wins over one in provider 1. The
// filter's callback is not used, and the outputs are written only on success.
int32_t CertStore_FindFirst(CertProvider **providers, const uintptr_t *sessions, const StoreFilter *filter,
                            int32_t *provider, int32_t *id)
{
    if (!providers || !sessions || !filter || !provider || !id)
        return CERT_STORE_REFUSED;
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
        CertProvider *p = providers[i];
        if (!p)
            continue;
        uintptr_t cursor = 0;
        int32_t r = p->begin(p, sessions[i], &cursor);
        if (r != CERT_STORE_OK)
            return r;
        int32_t found;
        r = p->next(p, sessions[i], cursor, filter, &found);
        // Ended before the result is looked at, which covers found, none and failure with one
        // call.
        p->end(p, sessions[i], cursor);
        if (r == CERT_STORE_OK) {
            *provider = i;
            *id = found;
            return CERT_STORE_OK;
        }
        if (r != CERT_STORE_NONE)
            return r;
    }
    return CERT_STORE_NONE;
}

// ---- Listing -------------------------------------------------------------------

namespace {

// What list_one needs during a walk. A callback can only say go on or stop, so the reason for
// stopping travels back in error.
struct ListWalk {
    CertProvider **providers;
    CertList *list;
    int32_t error;
};

// Callbacks receive the provider's pointer, while list entries store its index; this turns one
// into the other by comparing addresses.
int32_t provider_index(CertProvider **providers, const CertProvider *p)
{
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++)
        if (providers[i] == p)
            return i;
    return -1;
}

int list_one(CertProvider *p, uintptr_t session, int32_t id, void *context)
{
    ListWalk *walk = static_cast<ListWalk *>(context);
    StoreEntry e;
    int32_t r = p->get(p, session, id, &e);
    if (r != CERT_STORE_OK) {
        walk->error = r;
        return 1;
    }
    // The class is all the list needs from the record, so the record goes back to its provider
    // before the list is touched.
    uint32_t cls = e.cls & CERT_ENTRY_CLASS_MASK;
    p->release(p, session, id, &e);
    // A store-backed entry keeps the provider index in the data field and the entry id in the
    // length field. The functions below read them back from there, as entry.data and entry.length.
    CertListEntry entry = {cls | CERT_ENTRY_FROM_STORE, 0, (uintptr_t)provider_index(walk->providers, p), id};
    if (CertList_PutEntry(walk->list, &entry) < 0) {
        walk->error = CERT_STORE_NO_MEMORY;
        return 1;
    }
    return 0;
}

}  // namespace

// Lists the entries of the chosen classes, where mask 0x9 would take classes 0 and 3. No match is
// still a success and yields an empty list, which the caller frees.
int32_t CertStore_List(CertStore *store, uint32_t class_mask, int32_t, CertList **out)
{
    if (!is_open(store) || !out)
        return CERT_STORE_REFUSED;
    *out = nullptr;
    CertList *list = CertList_New(CERT_LIST_STORE);
    if (!list)
        return CERT_STORE_NO_MEMORY;
    // The list remembers the store so that later calls given only the list and an index can reach
    // the providers.
    CertList_SetStore(list, store);
    ListWalk walk = {store->providers, list, CERT_STORE_OK};
    StoreFilter filter = {class_mask, STORE_MATCH_ANY, nullptr, 0, list_one, &walk};
    int32_t r = CertStore_Walk(store->providers, store->sessions, &filter);
    // list_one stops the walk only on an error, so CERT_STORE_OK from the walk means the real
    // result is in walk.error. A complete listing comes back as CERT_STORE_NONE.
    if (r == CERT_STORE_OK && walk.error != CERT_STORE_OK)
        r = walk.error;
    if (r != CERT_STORE_OK && r != CERT_STORE_NONE) {
        CertList_Free(list);
        return r;
    }
    *out = list;
    return CERT_STORE_OK;
}

// ---- Adding --------------------------------------------------------------------

int32_t CertStore_AddEntry(CertStore *store, const StoreAddRequest *request, int replace, int32_t *provider,
                           int32_t *id, int32_t *replaced_provider, int32_t *replaced_id)
{
    // Set before the checks, so that after any return -1 means nothing was reported as replaced.
    if (replaced_provider)
        *replaced_provider = -1;
    if (replaced_id)
        *replaced_id = -1;
    if (!is_open(store) || !request || !provider || !id || !request->der || request->der_length < 1)
        return CERT_STORE_REFUSED;
    int32_t target = request->provider;
    if (!valid_index(target) || !store->providers[target])
        return CERT_STORE_REFUSED;
    StoreEntry e;
    // Zero stands for absent: without a label or key in the request, those pointers and lengths
    // stay null and 0.
    std::memset(&e, 0, sizeof e);
    e.purposes = request->purposes;
    e.cls = request->cls;
    e.provider = target;
    if (request->label) {
        e.label = reinterpret_cast<const uint8_t *>(request->label);
        e.label_length = Str_Length(request->label);
    }
    e.der = request->der;
    e.der_length = request->der_length;

    // Parse, and the filter that finds an equal entry.
    StoreFilter duplicate;
    std::memset(&duplicate, 0, sizeof duplicate);
    Certificate *cert = nullptr;
    Crl crl;
    uint32_t cls = request->cls & CERT_ENTRY_CLASS_MASK;
    // Classes 0 to 3 are certificates and are parsed as such; class 4 is a CRL, and higher classes
    // are refused further down.
    if (cls <= CERT_CLASS_OWN) {
        cert = Cert_New(0);
        if (!cert)
            return CERT_STORE_NO_MEMORY;
        if (Cert_Parse(cert, request->der, request->der_length) != 0) {
            Cert_Free(cert);
            return CERT_STORE_UNREADABLE;
        }
        // The parsed fields point into the request's DER, so subtracting its start gives an
        // offset: a serial found at der + 15 is stored as 15. Offsets stay valid when the DER is
        // held at another address.
        e.serial_offset = (int32_t)(cert->serial.bytes - request->der);
        e.serial_length = cert->serial.length;
        e.issuer_offset = (int32_t)(cert->issuer.name - request->der);
        e.issuer_length = cert->issuer.length;
        e.subject_offset = (int32_t)(cert->subject.name - request->der);
        e.subject_length = cert->subject.length;
        if (request->key && request->key_length > 0) {
            // A key the engine is to use itself must be readable as an RSA private key now, not at
            // its first use. The parsed copy is cleared whether or not reading worked; the entry
            // takes the original bytes.
            if (request->purposes & CERT_PURPOSE_ENGINE_KEY) {
                RsaKey key;
                std::memset(&key, 0, sizeof key);
                int ok = Rsa_ReadPrivateKey(&key, request->key, request->key_length);
                Rsa_Clear(&key);
                if (!ok) {
                    Cert_Free(cert);
                    return CERT_STORE_REFUSED;
                }
            }
            e.key = request->key;
            e.key_length = request->key_length;
        }
        // Mask 0xF covers classes 0 to 3, so a certificate already held as a root is found as a
        // duplicate when it is added as an intermediate.
        duplicate.class_mask = 0xF;
        duplicate.kind = STORE_MATCH_SERIAL;
        // The filter points at the parsed certificate, which therefore has to live until the
        // search below is done.
        duplicate.value = cert;
    } else if (cls == CERT_CLASS_CRL) {
        if (Crl_Parse(&crl, request->der, request->der_length) != 0)
            return CERT_STORE_UNREADABLE;
        // The marks for a CRL, which has neither serial nor subject; der_part refuses a negative
        // offset.
        e.serial_offset = -1;
        e.serial_length = 0;
        e.issuer_offset = (int32_t)(crl.issuer.name - request->der);
        e.issuer_length = crl.issuer.length;
        e.subject_offset = -1;
        e.subject_length = 0;
        // CRLs are compared by issuer alone, so a newer CRL from the same issuer counts as a
        // duplicate and takes the old one's place only when replace is set.
        duplicate.class_mask = 1u << CERT_CLASS_CRL;
        duplicate.kind = STORE_MATCH_CRL_ISSUER;
        duplicate.value = &crl;
    } else {
        return CERT_STORE_REFUSED;
    }

    int32_t found_provider = -1, found_id = -1;
    int32_t r = CertStore_FindFirst(store->providers, store->sessions, &duplicate, &found_provider, &found_id);
    // The entry holds offsets and pointers into the request, none into the parsed certificate, so
    // it can be freed before the entry is added.
    if (cert)
        Cert_Free(cert);
    CertProvider *p = store->providers[target];
    if (r == CERT_STORE_NONE) {
        r = provider_add(p, store->sessions[target], &e, id);
        if (r == CERT_STORE_OK)
            *provider = target;
        return r;
    }
    // When the search itself failed, a duplicate can be neither found nor ruled out, so nothing is
    // added.
    if (r != CERT_STORE_OK)
        return r;
    if (!replace)
        return CERT_STORE_DUPLICATE;
    if (found_provider == target) {
        // A duplicate in the target provider is overwritten where it is and keeps its id, so lists
        // that refer to it stay right. It is also reported as replaced, with the same provider and
        // id as the new entry.
        r = provider_update(p, store->sessions[target], found_id, &e, CERT_FIELD_ALL);
        if (r != CERT_STORE_OK)
            return r;
        *id = found_id;
    } else {
        // The new entry is added before the old one is removed, so a failed add loses nothing.
        // With the old entry at provider 0, id 7 and target 1, the new one may get id 12; the
        // result is then (1, 12), replacing (0, 7).
        r = provider_add(p, store->sessions[target], &e, id);
        if (r != CERT_STORE_OK)
            return r;
        CertProvider *old = store->providers[found_provider];
        int32_t removed = provider_remove(old, store->sessions[found_provider], found_id);
        // CERT_STORE_NONE means the old entry had already gone, which serves as well as removing
        // it.
        if (removed != CERT_STORE_OK && removed != CERT_STORE_NONE) {
            // The old entry stays: both are kept and the new one is not a replacement.
            *provider = target;
            return CERT_STORE_OK;
        }
    }
    *provider = target;
    if (replaced_provider)
        *replaced_provider = found_provider;
    if (replaced_id)
        *replaced_id = found_id;
    return CERT_STORE_OK;
}

// ---- Entries through a store-backed list ---------------------------------------

namespace {

// The store-backed live entry at index of a type 3 list.
bool store_entry_of(CertList *list, int32_t index, CertListEntry *entry)
{
    if (!list || CertList_Type(list) != CERT_LIST_STORE || !CertList_GetEntry(list, index, entry))
        return false;
    // Free slots and entries that do not come from the store are rejected, and the index is
    // checked because callers use it directly on the provider array.
    return !(entry->flags & CERT_ENTRY_FREE) && (entry->flags & CERT_ENTRY_FROM_STORE) &&
           valid_index((int32_t)entry->data);
}

}  // namespace

// Adds through a list and returns the new entry's index there, or a negative code. These codes are
// the list's own: CERT_STORE_FULL is -14 in the store but comes back as -5 here.
int32_t CertStore_Add(CertList *list, const StoreAddRequest *request, int replace)
{
    if (!list || CertList_Type(list) != CERT_LIST_STORE || !request || !request->der)
        return -1;
    CertStore *store = CertList_Store(list);
    if (!store)
        return -1;
    int32_t provider = -1, id = -1, old_provider = -1, old_id = -1;
    int32_t r = CertStore_AddEntry(store, request, replace, &provider, &id, &old_provider, &old_id);
    switch (r) {
    case CERT_STORE_OK: break;
    case CERT_STORE_DUPLICATE: return CERT_ADD_DUPLICATE;
    case CERT_STORE_UNREADABLE: return -4;
    case CERT_STORE_FULL: return -5;
    case CERT_STORE_NO_MEMORY: return -2;
    default: return -1;
    }
    CertListEntry entry = {(request->cls & CERT_ENTRY_CLASS_MASK) | CERT_ENTRY_FROM_STORE, 0, (uintptr_t)provider, id};
    if (old_provider >= 0) {
        // If the list already shows the replaced entry, its slot is reused and the index stays the
        // same. Otherwise the new entry is put into the list below.
        int32_t index = CertList_FindStoreEntry(list, old_provider, old_id);
        if (index >= 0) {
            CertList_SetEntry(list, index, &entry);
            return index;
        }
    }
    int32_t index = CertList_PutEntry(list, &entry);
    if (index < 0) {
        // A new entry the list cannot show is taken back; an entry replaced
        // in place keeps its new contents (deleting it would lose the old too).
        bool in_place = old_provider == provider && old_id == id;
        if (!in_place) {
            CertProvider *p = store->providers[provider];
            provider_remove(p, store->sessions[provider], id);
        }
        return -2;
    }
    return index;
}

// Returns 1 when the entry was deleted, 0 when the index holds no live store entry, and a negative
// store result on failure, in which case the list is unchanged.
int32_t CertStore_DeleteEntry(CertList *list, int32_t index)
{
    CertListEntry entry;
    if (!store_entry_of(list, index, &entry))
        return 0;
    CertStore *store = CertList_Store(list);
    int32_t provider = (int32_t)entry.data;
    if (!is_open(store) || !store->providers[provider])
        return CERT_STORE_REFUSED;
    CertProvider *p = store->providers[provider];
    int32_t r = provider_remove(p, store->sessions[provider], entry.length);
    // An entry the provider no longer has counts as deleted, so a list that has fallen behind the
    // store still gets its slot cleared.
    if (r != CERT_STORE_OK && r != CERT_STORE_NONE)
        return r;
    // The slot is marked free and not taken out, so the indexes of the other entries do not shift.
    CertListEntry free_slot = {CERT_ENTRY_FREE, 0, 0, 0};
    CertList_SetEntry(list, index, &free_slot);
    return 1;
}

// Returns the purpose bits. The answer 0 can mean an entry without purposes as well as one that
// could not be read.
uint32_t CertStore_GetEntryInfo(CertList *list, int32_t index)
{
    CertListEntry entry;
    if (!store_entry_of(list, index, &entry))
        return 0;
    CertStore *store = CertList_Store(list);
    StoreEntry e;
    if (CertStore_GetRecord(store, (int32_t)entry.data, entry.length, &e) != CERT_STORE_OK)
        return 0;
    uint32_t purposes = e.purposes;
    CertStore_ReleaseRecord(store, (int32_t)entry.data, entry.length, &e);
    return purposes;
}

int32_t CertStore_UpdatePurposes(CertStore *store, int32_t provider, int32_t id, uint32_t bits, int set)
{
    StoreEntry e;
    int32_t r = CertStore_GetRecord(store, provider, id, &e);
    if (r != CERT_STORE_OK)
        return r;
    uint32_t old = e.purposes;
    CertStore_ReleaseRecord(store, provider, id, &e);
    // With old purposes 0x3 and bits 0x2, clearing gives 0x1; setting leaves 0x3 and ends at the
    // next test.
    uint32_t now = set ? old | bits : old & ~bits;
    // Writing the same value would still move the provider's change count and make others drop
    // their cached decisions for nothing.
    if (now == old)
        return CERT_STORE_OK;
    // The record was given back, so its pointers must not be used again. The mask tells the
    // provider to take only the purposes from this otherwise empty entry.
    std::memset(&e, 0, sizeof e);
    e.purposes = now;
    CertProvider *p = store->providers[provider];
    return provider_update(p, store->sessions[provider], id, &e, CERT_FIELD_PURPOSES);
}

int32_t CertStore_SetEntryInfo(CertList *list, int32_t index, uint32_t bits, int set)
{
    CertListEntry entry;
    if (!store_entry_of(list, index, &entry))
        return CERT_STORE_REFUSED;
    return CertStore_UpdatePurposes(CertList_Store(list), (int32_t)entry.data, entry.length, bits, set);
}

// ---- Client chains -------------------------------------------------------------

namespace {

// The search for the next issuer: the first entry of class 0 or 1 whose
// subject is the issuer Name, skipping entries already in the chain.
struct IssuerSearch {
    CertProvider **providers;
    const CertList *chain;
    int32_t provider, id;
};

int issuer_not_in_chain(CertProvider *p, uintptr_t, int32_t id, void *context)
{
    IssuerSearch *search = static_cast<IssuerSearch *>(context);
    int32_t index = provider_index(search->providers, p);
    // Returning 0 lets the walk go on to the next candidate. If A names B as issuer and B names A,
    // the search from B finds only A, which is in the chain already, and the chain ends there.
    if (CertList_FindStoreEntry(search->chain, index, id) >= 0)
        return 0;
    search->provider = index;
    search->id = id;
    return 1;
}

}  // namespace

// Builds the chain upward from one entry by looking up each issuer Name among the subjects of
// classes 0 and 1. The caller frees the chain.
int32_t CertStore_BuildChain(CertStore *store, int32_t, int32_t, int32_t provider, int32_t id, int32_t,
                             CertList **out)
{
    if (!is_open(store) || !out)
        return CERT_STORE_REFUSED;
    *out = nullptr;
    CertList *chain = CertList_New(CERT_LIST_CLIENT);
    if (!chain)
        return CERT_STORE_NO_MEMORY;
    CertList_SetStore(chain, store);
    StoreEntry e;
    int32_t r = CertStore_GetRecord(store, provider, id, &e);
    if (r != CERT_STORE_OK) {
        CertList_Free(chain);
        return r;
    }
    // One record is held per round: it is got before the round starts and released on each way out
    // of it, before the next issuer's record is fetched.
    for (;;) {
        uint32_t cls = e.cls & CERT_ENTRY_CLASS_MASK;
        // A missing client purpose does not stop the chain; it is noted on that entry, and the
        // caller sees it there.
        uint32_t verification = (e.purposes & CERT_PURPOSE_CLIENT) ? 0 : CHAIN_UNTRUSTED_ISSUER;
        CertListEntry entry = {cls | CERT_ENTRY_FROM_STORE, verification, (uintptr_t)provider, id};
        if (CertList_PutEntry(chain, &entry) < 0) {
            CertStore_ReleaseRecord(store, provider, id, &e);
            CertList_Free(chain);
            return CERT_STORE_NO_MEMORY;
        }
        // The end is recognised by the stored class, not by comparing issuer and subject. The
        // depth limit bounds the loop when no root turns up: the sixteenth entry is the last.
        if (cls == CERT_CLASS_ROOT || CertList_Length(chain) >= CERT_CHAIN_MAX_DEPTH) {
            CertStore_ReleaseRecord(store, provider, id, &e);
            break;
        }
        const uint8_t *issuer = der_part(&e, e.issuer_offset, e.issuer_length);
        IssuerSearch search = {store->providers, chain, -1, -1};
        // Stands when the entry has no usable issuer part: no search is made and the chain ends as
        // if no issuer had been found.
        r = CERT_STORE_NONE;
        if (issuer) {
            StoreFilter filter = {(1u << CERT_CLASS_ROOT) | (1u << CERT_CLASS_INTERMEDIATE), STORE_MATCH_SUBJECT,
                                  issuer, e.issuer_length, issuer_not_in_chain, &search};
            r = CertStore_Walk(store->providers, store->sessions, &filter);
        }
        // Not earlier, because the filter's issuer pointer leads into this record's DER and the
        // walk reads it.
        CertStore_ReleaseRecord(store, provider, id, &e);
        // A chain whose next issuer is not in the store is still a result, so it is returned as
        // far as it got.
        if (r == CERT_STORE_NONE)
            break;
        if (r != CERT_STORE_OK) {
            CertList_Free(chain);
            return r;
        }
        // The walk ended with CERT_STORE_OK, which means issuer_not_in_chain stopped it and filled
        // in both values.
        provider = search.provider;
        id = search.id;
        r = CertStore_GetRecord(store, provider, id, &e);
        if (r != CERT_STORE_OK) {
            CertList_Free(chain);
            return r;
        }
    }
    *out = chain;
    return CERT_STORE_OK;
}

// Makes one chain for each entry of class 3 and returns them as a set. An error in any of them
// discards the whole result, while a store without such entries yields an empty set.
int32_t CertStore_ListClientChains(CertStore *store, CertListSet **out)
{
    if (!is_open(store) || !out)
        return CERT_STORE_REFUSED;
    *out = nullptr;
    CertList *own = nullptr;
    int32_t r = CertStore_List(store, 1u << CERT_CLASS_OWN, 0, &own);
    if (r != CERT_STORE_OK)
        return r;
    CertListSet *set = CertListSet_New();
    if (!set) {
        CertList_Free(own);
        return CERT_STORE_NO_MEMORY;
    }
    int32_t n = CertList_Length(own);
    for (int32_t i = 0; i < n; i++) {
        CertListEntry entry;
        if (!CertList_GetEntry(own, i, &entry))
            continue;
        CertList *chain = nullptr;
        // The index in data and the id in length were put there by list_one when the list of own
        // entries was made.
        r = CertStore_BuildChain(store, 0, 0, (int32_t)entry.data, entry.length, 0, &chain);
        if (r != CERT_STORE_OK) {
            CertListSet_Free(set);
            CertList_Free(own);
            return r;
        }
        if (CertList_Length(chain) < 1) {
            CertList_Free(chain);
            continue;
        }
        CertListSetEntry item = {0, chain};
        // Until this succeeds the chain belongs to this function and is freed here on failure;
        // afterwards it is left to the set.
        if (CertListSet_Add(set, &item) < 0) {
            CertList_Free(chain);
            CertListSet_Free(set);
            CertList_Free(own);
            return CERT_STORE_NO_MEMORY;
        }
    }
    // The chains name their entries by provider and id and do not refer to this list, so it can
    // go.
    CertList_Free(own);
    *out = set;
    return CERT_STORE_OK;
}
