// engine_assembly_test.cpp: the one assembly of the engine refuses to start
// with an empty slot and names it.
//
// The host here is the test host with its network and files (NetHost) and
// a stand-in callback, so that every host record is filled as the browser
// fills it; only the window's scroller is missing, which the assembly is
// told.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>

#include "engine/base/charset_substitute.h"
#include "engine/base/host_clock.h"
#include "engine/base/host_psl.h"
#include "engine/bindings/engine_assembly.h"
#include "engine/core/engine_context.h"
#include "engine/net/host_net.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/test_assembly.h"

namespace {

int no_stand_in(int32_t, int32_t, const char **, int32_t *) { return 0; }

class EngineAssemblyTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        // The browser's host gives stand-ins; the test host has none.
        HostSubstituteServices = HostSubstitutes{no_stand_in};
    }
    void TearDown() override
    {
        HostSubstituteServices = HostSubstitutes{};
        NetHost_Stop();
        // The next test's host assembles the engine again.
        EngineTest::TearDown();
    }
    // The browser's engine but for the window.
    EngineAssembly parts_ = {ASSEMBLY_NO_WINDOW};
};

// Empties a slot for the length of one check, then puts its bytes back.
class EmptiedSlot {
public:
    explicit EmptiedSlot(const AssemblySlot *slot) : slot_(slot), saved_(slot->size)
    {
        std::memcpy(saved_.data(), slot->address, slot->size);
        std::memset(const_cast<void *>(slot->address), 0, slot->size);
    }
    ~EmptiedSlot() { std::memcpy(const_cast<void *>(slot_->address), saved_.data(), slot_->size); }

private:
    const AssemblySlot *slot_;
    std::vector<unsigned char> saved_;
};

bool is_host_slot(const AssemblySlot *slot) { return std::strncmp(slot->name, "Host", 4) == 0 || std::strncmp(slot->name, "HeapHost.", 9) == 0; }

TEST_F(EngineAssemblyTest, TheWholeEngineStarts)
{
    const char *missing = "unset";
    ASSERT_EQ(1, Engine_Assemble(&parts_, &missing)) << "empty: " << missing;
    EXPECT_EQ(nullptr, missing);
    EngineContext ctx;
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    EngineContext_Term(&ctx);
}

// Every slot in turn: emptied, the assembly names it and nothing else.
// The host's slots go through Engine_Assemble itself (it fills only the
// engine's own records, so it must refuse); the engine's own slots are
// emptied after it installed them and the check names them.
TEST_F(EngineAssemblyTest, EachEmptiedSlotIsNamed)
{
    const char *missing = nullptr;
    ASSERT_EQ(1, Engine_Assemble(&parts_, &missing)) << "empty: " << missing;
    int32_t count = Engine_AssemblySlotCount();
    int32_t named = 0;
    for (int32_t i = 0; i < count; i++) {
        const AssemblySlot *slot = Engine_AssemblySlot(i);
        if (slot->optional || (slot->part & parts_.leave_out))
            continue;
        ASSERT_EQ(0, AssemblySlot_IsEmpty(slot)) << slot->name << " is empty after the assembly";
        EmptiedSlot emptied(slot);
        if (is_host_slot(slot)) {
            missing = nullptr;
            EXPECT_EQ(0, Engine_Assemble(&parts_, &missing)) << slot->name;
            EXPECT_STREQ(slot->name, missing);
        } else {
            EXPECT_STREQ(slot->name, Engine_FirstEmptySlot(&parts_));
        }
        named++;
    }
    EXPECT_EQ(nullptr, Engine_FirstEmptySlot(&parts_));
    EXPECT_GT(named, 200) << "the table lost its rows";
}

// A host that did not fill a service cannot start the engine: the test
// host's assembly (as every tool runs it) stops and names the slot.
TEST_F(EngineAssemblyTest, AMissingHostServiceStopsTheStartByName)
{
    struct Case {
        const char *slot;
        void (*empty)();
    };
    const Case cases[] = {
        {"HostPslServices.is_public_suffix", [] { HostPslServices = HostPsl{}; }},
        {"HostClockServices.tick_count", [] { HostClockServices.tick_count = nullptr; }},
        {"HostSocketServices.connect", [] { HostSocketServices.connect = nullptr; }},
        {"HostFileServices.rename", [] { HostFileServices.rename = nullptr; }},
    };
    for (const Case &c : cases) {
        const HostPsl psl = HostPslServices;
        const HostClock clock = HostClockServices;
        const HostSockets sockets = HostSocketServices;
        const HostFiles files = HostFileServices;
        c.empty();
        const char *missing = nullptr;
        EXPECT_EQ(0, Engine_Assemble(&parts_, &missing)) << c.slot;
        EXPECT_STREQ(c.slot, missing);
        EXPECT_NONFATAL_FAILURE(TestHost_Assemble(ASSEMBLY_NO_WINDOW), "the engine's assembly lacks");
        HostPslServices = psl;
        HostClockServices = clock;
        HostSocketServices = sockets;
        HostFileServices = files;
        EXPECT_TRUE(TestHost_Assemble(ASSEMBLY_NO_WINDOW)) << c.slot;
    }
}

// What a program leaves out on purpose may stay empty; nothing else.
TEST_F(EngineAssemblyTest, LeftOutPartsExcuseOnlyTheirSlots)
{
    struct Case {
        uint32_t leave_out;
        const char *slot;   // a slot of that part
    };
    const Case cases[] = {
        {ASSEMBLY_NO_NETWORK, "HostResolverServices.thread_create"},
        {ASSEMBLY_NO_NETWORK, "HostTrustFileServices.read"},
        {ASSEMBLY_NO_FILES, "HostFileServices.open"},
        {ASSEMBLY_NO_WINDOW, "HostScrollerServices.animate_scroll"},
        {ASSEMBLY_NO_SUBSTITUTES, "HostSubstituteServices.substitute"},
        {ASSEMBLY_NO_SCRIPTS, "EngineScriptHooks.module"},
    };
    const char *missing = nullptr;
    ASSERT_EQ(1, Engine_Assemble(&parts_, &missing)) << missing;
    for (const Case &c : cases) {
        const AssemblySlot *slot = nullptr;
        for (int32_t i = 0; i < Engine_AssemblySlotCount(); i++)
            if (std::string(Engine_AssemblySlot(i)->name) == c.slot)
                slot = Engine_AssemblySlot(i);
        ASSERT_NE(nullptr, slot) << c.slot;
        EXPECT_EQ(c.leave_out, slot->part) << c.slot;
        EmptiedSlot emptied(slot);
        EngineAssembly without = {c.leave_out | ASSEMBLY_NO_WINDOW};
        EngineAssembly with = {ASSEMBLY_NO_WINDOW & ~c.leave_out};
        // Scripts left out empty the script hooks; the others stay as emptied.
        EXPECT_STREQ(nullptr, Engine_FirstEmptySlot(&without)) << c.slot;
        if (c.leave_out != ASSEMBLY_NO_SCRIPTS)
            EXPECT_STREQ(c.slot, Engine_FirstEmptySlot(&with));
    }
    EngineAssembly no_scripts = {ASSEMBLY_NO_WINDOW | ASSEMBLY_NO_SCRIPTS};
    ASSERT_EQ(1, Engine_Assemble(&no_scripts, &missing)) << missing;
    EXPECT_EQ(nullptr, EngineScriptHooks.module) << "scripts left out: no script module";
}

// An optional slot says why, and its emptiness stops nothing.
TEST_F(EngineAssemblyTest, OptionalSlotsCarryTheirReason)
{
    const char *missing = nullptr;
    ASSERT_EQ(1, Engine_Assemble(&parts_, &missing)) << missing;
    for (int32_t i = 0; i < Engine_AssemblySlotCount(); i++) {
        const AssemblySlot *slot = Engine_AssemblySlot(i);
        if (!slot->optional)
            continue;
        EXPECT_GT(std::strlen(slot->optional), 20u) << slot->name;
        EmptiedSlot emptied(slot);
        EXPECT_EQ(nullptr, Engine_FirstEmptySlot(&parts_)) << slot->name;
    }
}

}  // namespace
