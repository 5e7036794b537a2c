// form_style_test.cpp: the form controls' look values from the registry
// reaching the widget system, and which skin image (built-in or the user's
// style file) is handed to it, kept and locked.
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/widgets/widget_system.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/form_style.h"
#include "shell/app/store_files.h"
#include "support/test_host.h"

namespace {

// Writes v in little-endian order whatever the host's byte order: 256 becomes the bytes 00 01 00
// 00. It neither grows the blob nor checks bounds, so at + 4 must lie within its size.
void put32(std::vector<uint8_t> *blob, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*blob)[at + i] = (uint8_t)(v >> (8 * i));
}

// A whole skin of seven sections without images, each asking for the
// skinned style, then the trailer.
std::vector<uint8_t> empty_skin()
{
    // style_word is an offset within its own section, not within the blob. The first section
    // starts at 16, so its word sits at 124; the second starts at 16 + 256 = 272, so its word sits
    // at 408.
    const struct {
        uint32_t size, style_word;
    } sections[] = {{256, 108}, {284, 136}, {388, 96}, {388, 96}, {588, 152}, {984, 260}, {720, 68}};
    // 16 bytes of header, then the sections (3608 bytes together), then nine bytes at the end:
    // 3633 in all. The header word at offset 8 carries one less, 3632.
    size_t length = 16 + 8 + 1;
    for (const auto &s : sections)
        length += s.size;
    // Everything starts as zero, so only the header fields and the seven style words need writing.
    std::vector<uint8_t> blob(length, 0);
    std::memcpy(blob.data(), "PWSS", 4);
    put32(&blob, 4, 256);
    put32(&blob, 8, (uint32_t)length - 1);
    put32(&blob, 12, 0xFFFFFFFF);
    size_t at = 16;
    for (const auto &s : sections) {
        put32(&blob, at + s.style_word, 2);
        at += s.size;
    }
    return blob;
}

// Gives each test its own home folder, registry and freshly initialised widget system. The tests
// read system_ directly to see what the loader did to it.
class FormStyleTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(home_.isValid());
        // The last argument makes setenv overwrite the value an earlier test left, whose temporary
        // folder no longer exists.
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Registry_Close();
        Profile_SetRegistryKey("Brenholt", "QVB35");
        Resources_SetScreen({96, 240, 320});
        ASSERT_EQ(1, WidgetSystem_Init(&system_, nullptr, &slot_));
    }
    void TearDown() override
    {
        WidgetSystem_FreeClasses(&system_);
        Registry_Close();
        Resources_SetScreen({0, 0, 0});
        EngineTest::TearDown();
    }
    // "(none)" stands for a null label handle, so a cleared label can be told from one that holds
    // an empty string.
    QString label() const
    {
        return system_.file_button_label ? QString::fromUtf8((const char *)system_.file_button_label->block)
                                         : QString("(none)");
    }
    QString file(const char *name) const { return home_.path() + "/" + name; }

    QTemporaryDir home_;
    WidgetSystem system_;
    // The loader takes the address of a pointer to the system, hence this extra level. It is
    // initialised from system_, which therefore has to be declared before it.
    WidgetSystem *slot_ = &system_;
    FormStyleImages images_;
};

TEST_F(FormStyleTest, RegistryValuesBecomeTheLook)
{
    // Copied before the load, so that the entries the loader must leave alone can be compared with
    // what WidgetSystem_Init put there.
    int defaults[WIDGET_LOOK_VALUES];
    std::memcpy(defaults, system_.look, sizeof defaults);

    struct Value {
        const char *name;
        int stored;
    } values[] = {
        {"FrameSelectBorderWidth", 3}, {"FrameSelectBorderStyle", 7}, {"FrameSelectNormalColor", 0x111111},
        {"FrameSelectFocusColor", 0x123456}, {"TextControlBytesLimit", 0}, {"TextControlCharsLimit", 50},
        {"ListControlSkipOptGroupLabel", 0}, {"ListControlSkipDisabled", 0}, {"ListControlTextFoldingLimit", 12},
        {"PaneScrollBarWidth", 6}, {"InsidePaneScrollBarWidth", 14}, {"OffScreenFontMinSize", 9},
    };
    for (const Value &v : values)
        ASSERT_TRUE(WriteProfileInt("PlatePref", v.name, v.stored));
    ASSERT_TRUE(WriteProfileString("PlatePref", "FileSelectControlButtonLabel", QString::fromUtf8("Durchsuchen…")));
    CBrowserPref pref;
    pref.LoadPlatePref();
    // The result speaks of the skin only: with no style file and no built-in image it is false,
    // yet the look values below have still been applied.
    EXPECT_FALSE(LoadFormStyleFile(&slot_, pref, nullptr, 0, &images_));

    // Value 3 (the normal colour) is never set; a byte limit of 0 is not set.
    int expected[WIDGET_LOOK_VALUES] = {0, 3, 7, defaults[3], 0x123456, defaults[5], 50, 0, 0, 12, 0, 6, 14, 9};
    for (int i = 0; i < WIDGET_LOOK_VALUES; i++) {
        // The label's slot is not a plain number to compare; its text is checked through label()
        // instead.
        if (i != LOOK_FILE_BUTTON_LABEL) {
            EXPECT_EQ(expected[i], system_.look[i]) << i;
        }
    }
    EXPECT_EQ(QString::fromUtf8("Durchsuchen…"), label());

    // A negative border width leaves values 0 to 4 alone; an empty label clears the label.
    ASSERT_TRUE(WriteProfileInt("PlatePref", "FrameSelectBorderWidth", -1));
    // A new focus colour is stored beside the negative width, so that the skipped group shows:
    // 0x123456 from the first load has to survive, not 0xABCDEF.
    ASSERT_TRUE(WriteProfileInt("PlatePref", "FrameSelectFocusColor", 0xABCDEF));
    ASSERT_TRUE(WriteProfileString("PlatePref", "FileSelectControlButtonLabel", ""));
    pref.LoadPlatePref();
    LoadFormStyleFile(&slot_, pref, nullptr, 0, &images_);
    EXPECT_EQ(3, system_.look[LOOK_FOCUS_WIDTH]);
    EXPECT_EQ(0x123456, system_.look[LOOK_FOCUS_COLOUR]);
    EXPECT_EQ("(none)", label());
}

TEST_F(FormStyleTest, SkinFromTheProgramOrTheStyleFile)
{
    std::vector<uint8_t> built_in = empty_skin();
    std::vector<uint8_t> user = empty_skin();
    // Byte 20 lies four bytes into the first section, clear of the header (0 to 15) and of that
    // section's style word at 124, so the image still counts as a skin.
    user[20] = 1;   // tell the two apart
    std::vector<uint8_t> not_skin = user;
    // Only the fourth letter of the magic differs from the user skin, so a refusal can only be due
    // to the magic.
    std::memcpy(not_skin.data(), "PWSX", 4);
    // A short write counts as failure. The QFile closes when the lambda returns, so the bytes are
    // on disk before the loader opens the path.
    auto write = [](const QString &path, const std::vector<uint8_t> &bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write((const char *)bytes.data(), (qint64)bytes.size()) == (qint64)bytes.size();
    };
    ASSERT_TRUE(write(file("user.pwss"), user));
    ASSERT_TRUE(write(file("other.bin"), not_skin));
    // A plain blocking open of a FIFO for reading waits until a writer comes. None ever does here,
    // so a loader that simply opened the path would hang the test.
    ASSERT_EQ(0, mkfifo(QFile::encodeName(file("fifo")).constData(), 0600));
    {
        QFile big(file("big.pwss"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // The right magic comes first, so the first four bytes give no ground for a refusal; the
        // size, one byte over the limit, does.
        ASSERT_EQ(4, big.write("PWSS"));
        ASSERT_TRUE(big.resize(STORE_FILE_LIMIT + 1));   // sparse
    }

    enum Source { NONE, BUILT_IN, USER };
    struct Case {
        const char *label;
        const char *path;       // DOVStyleFilePath ("" for none)
        bool give_built_in;
        bool loaded;
        Source handed;          // the blob the widget system holds afterwards
        bool locked;
    } cases[] = {
        {"built-in", "", true, true, BUILT_IN, true},
        {"no built-in image yet", "", false, false, NONE, false},
        {"style file", "user.pwss", true, true, USER, false},
        {"missing file: not the built-in either", "missing.pwss", true, false, NONE, false},
        {"not a skin", "other.bin", true, false, NONE, false},
        {"a FIFO is not read", "fifo", true, false, NONE, false},
        {"a folder", ".", true, false, NONE, false},
        {"too large", "big.pwss", true, false, NONE, false},
    };
    for (const Case &c : cases) {
        // Each case needs a new system, because a built-in skin locked in by one case would make
        // the next refuse its style file.
        WidgetSystem_FreeClasses(&system_);
        ASSERT_EQ(1, WidgetSystem_Init(&system_, nullptr, &slot_));
        FormStyleImages images;
        CBrowserPref pref;
        pref.LoadPlatePref();
        // Set after LoadPlatePref, so that the case's path counts whatever the registry held.
        pref.DOVStyleFilePath = *c.path ? file(c.path) : QString();
        EXPECT_EQ(c.loaded, LoadFormStyleFile(&slot_, pref, c.give_built_in ? built_in.data() : nullptr,
                                              (int32_t)built_in.size(), &images))
            << c.label;
        EXPECT_EQ(c.locked, system_.skin_locked != 0) << c.label;
        const uint8_t *blob = system_.skin_loader.blob;
        switch (c.handed) {
        case NONE:
            EXPECT_EQ(nullptr, blob) << c.label;
            EXPECT_TRUE(images.held.empty()) << c.label;
            break;
        case BUILT_IN:
            // The same pointer, not equal bytes: the built-in image is used in place, so the
            // caller's buffer has to outlive its use by the widget system.
            EXPECT_EQ(built_in.data(), blob) << c.label;
            EXPECT_EQ((int32_t)built_in.size(), system_.skin_loader.length) << c.label;
            EXPECT_TRUE(images.held.empty()) << c.label;
            break;
        case USER:
            // The file's bytes, in the block the caller keeps.
            ASSERT_EQ(1u, images.held.size()) << c.label;
            // The system points straight into the held byte array. Freeing or changing that array
            // would leave it with a dead pointer.
            EXPECT_EQ((const uint8_t *)images.held[0].constData(), blob) << c.label;
            EXPECT_EQ((int32_t)user.size(), system_.skin_loader.length) << c.label;
            EXPECT_EQ(0, std::memcmp(user.data(), images.held[0].constData(), user.size())) << c.label;
            break;
        }
    }

    // Once the built-in skin is in, a style file is refused.
    CBrowserPref pref;
    // The last case above was refused, so the system is still without a skin and unlocked, and the
    // built-in image can go in.
    pref.LoadPlatePref();
    ASSERT_TRUE(LoadFormStyleFile(&slot_, pref, built_in.data(), (int32_t)built_in.size(), &images_));
    pref.DOVStyleFilePath = file("user.pwss");
    EXPECT_FALSE(LoadFormStyleFile(&slot_, pref, nullptr, 0, &images_));
    EXPECT_EQ(built_in.data(), system_.skin_loader.blob);
}

TEST_F(FormStyleTest, SkinsOffMakeTheSkinnedClassesPlain)
{
    // Every class starts at 2, so both outcomes can be seen: a skinned class has to drop to 1 and
    // the others have to stay as they were.
    for (WidgetClass *widget_class : system_.classes)
        if (widget_class)
            widget_class->style = 2;
    CBrowserPref pref;
    ASSERT_TRUE(WriteProfileInt("PlatePref", "UseSkin", 0));
    pref.LoadPlatePref();
    LoadFormStyleFile(&slot_, pref, nullptr, 0, &images_);
    for (uint32_t i = 0; i < system_.class_count; i++) {
        bool skinned = i >= CLASS_SCROLL_BAR && i <= CLASS_DROP_DOWN;   // the seven classes with skin images
        EXPECT_EQ(skinned ? 1u : 2u, system_.classes[i]->style) << i;
    }
}

} // namespace
