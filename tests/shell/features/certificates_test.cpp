// certificates_test.cpp: the certificate texts, the import, the list of a
// class, the security page, the detail dialog and the client-certificate
// choice, on certificates made by openssl at run time. The texts are
// checked against openssl and Python's cryptography and datetime; the
// dialogs run for real on a started engine host and the store is read
// back afterwards.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <map>

#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/pkcs12.h"
#include "resources/resources.h"
#include <QImage>
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/features/cert_dialogs.h"
#include "shell/features/cert_text.h"
#include "shell/features/certificates.h"
#include "shell/features/feature_platform.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_stores.h"
#include "shell/host/sink.h"
#include "shell/host/stub_main_frame.h"
#include "shell/modal_answerer.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/heap_count.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"

// Makes a small certificate tree with the openssl tool once per process and checks the certificate
// texts, dialogs and store against it. Files() hands out the shared files, Parsed turns one into
// an engine certificate, and ReadOracle and CertFiles::Openssl supply independently read values to
// compare with. The dialog tests start a CountingHost in a fresh home folder. Because DoModal
// blocks, each answer must be queued on the ModalAnswerer before the call that opens the dialog,
// and a dialog opened from another is answered by an action queued inside the first one's handler.
// Store() then reads the certificate store back, so results are judged by what was stored and not
// by the dialog alone.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Hands back the raw status of std::system, so callers may compare it with zero but must not read
// it as an exit code.
int Shell(const std::string &command) { return std::system(command.c_str()); }

// A root, an intermediate CA under it, a server certificate under that
// (serial 10, two units, key and extended key usages), a client identity
// with its key as PKCS#12, an e-mail-only certificate without extensions,
// a bundle of the two CAs and some broken files.
struct CertFiles {
    // Every generated file lives here under a fixed name, so Path, Bytes and Openssl need just
    // that name.
    QTemporaryDir dir;
    // Turns true after the last step has succeeded. Files() hands out the object even when a step
    // failed, so each fixture asserts this flag first.
    bool made = false;
    // Runs the steps in order and stops at the first that fails, because later steps read files of
    // earlier ones: the intermediate needs ca.pem and ca.key, the server certificate needs
    // inter.pem and inter.key, and the DER loop needs all five PEM files.
    bool Make()
    {
        if (!dir.isValid())
            return false;
        // Each step runs in a shell of its own, so the change of folder has to be put in front of
        // every one.
        std::string cd = "cd " + ShellQuote(dir.path().toStdString()) + " && ";
        // Appended after a brace group, so it silences all commands of a step, while a redirection
        // inside the step, such as "> inter.ext", still goes to its file.
        std::string q = " >/dev/null 2>&1";
        // The tests depend on these values: serial 10 is shown as 0A, pathlen:0 as a path length
        // of 0, and the two OU parts test repeated attributes. client.p12 and chain.p7c both carry
        // the root, which lets a test import a file holding one known and one new certificate. The
        // doubled backslashes leave \n for the shell's printf to expand.
        const char *steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/O=Test/CN=Test Root'",
            "openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj '/O=Test/CN=Test Intermediate'",
            "printf 'basicConstraints=critical,CA:TRUE,pathlen:0\\nkeyUsage=keyCertSign,cRLSign\\n' > inter.ext",
            "openssl x509 -req -in inter.csr -CA ca.pem -CAkey ca.key -set_serial 0x1234 -days 20 -extfile inter.ext "
            "-out inter.pem",
            "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr "
            "-subj '/C=JP/ST=Tokyo/L=Chiyoda/O=Org/OU=One/OU=Two/CN=srv.example'",
            "printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature,keyEncipherment\\n"
            "extendedKeyUsage=serverAuth,clientAuth,emailProtection\\n' > srv.ext",
            "openssl x509 -req -in srv.csr -CA inter.pem -CAkey inter.key -set_serial 10 -days 10 -extfile srv.ext "
            "-out srv.pem",
            "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj '/O=Test/CN=Client One'",
            "printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=clientAuth\\n' > client.ext",
            "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -set_serial 77 -days 10 -extfile client.ext "
            "-out client.pem",
            "openssl req -newkey rsa:2048 -nodes -keyout mail.key -out mail.csr -subj '/emailAddress=only@mail.example'",
            "openssl x509 -req -in mail.csr -signkey mail.key -days 5 -out mail.pem",
            "for n in ca inter srv client mail; do openssl x509 -in $n.pem -outform DER -out $n.der || exit 1; done",
            "openssl crl2pkcs7 -nocrl -certfile inter.pem -certfile ca.pem -outform DER -out chain.p7c",
            "openssl pkcs12 -export -in client.pem -inkey client.key -certfile ca.pem -name 'my client' "
            "-passout pass:secret -out client.p12",
            "head -c 300 srv.der > truncated.der",
            "head -c 700 /dev/urandom > garbage.p12",
            ": > empty.der",
        };
        for (const char *step : steps)
            if (Shell(cd + "{ " + step + "; }" + q) != 0) {
                // Names the command that failed; its own output has been thrown away by the
                // redirection.
                ADD_FAILURE() << step;
                return false;
            }
        made = true;
        return true;
    }
    QString Path(const char *name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    // A file that cannot be opened gives an empty array and no failure of its own, so the caller
    // has to notice it.
    QByteArray Bytes(const char *name) const
    {
        QFile f(Path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The input form is fixed to DER, so name must be one of the .der files. The options are
    // inserted unquoted, which lets a caller pass several at once, and openssl's error output is
    // dropped.
    std::string Openssl(const char *name, const std::string &options) const
    {
        return CommandOutput("openssl x509 -inform DER -in " + ShellQuote(Path(name).toStdString()) + " " + options +
                             " 2>/dev/null");
    }
};

// The static is filled on the first call, so the keys are made once and every test sees the same
// bytes. Tests rely on that when they look up a store entry by its DER. A failed Make is not tried
// again: made stays false for the rest of the run.
CertFiles &Files()
{
    static CertFiles *files = [] {
        auto *f = new CertFiles;
        f->Make();
        return f;
    }();
    return *files;
}

// A parsed certificate over its own bytes.
struct Parsed {
    // The parser is given a pointer into this array, so it is kept as long as the certificate; the
    // fingerprint check reads it again.
    QByteArray der;
    // Null when the certificate could not be created or parsed. Tests assert it before passing it
    // on.
    Certificate *cert = nullptr;
    explicit Parsed(const QByteArray &bytes) : der(bytes)
    {
        cert = Cert_New(0);
        // Cert_Parse answers 0 for success. On any other value the half-read certificate is freed
        // here and the pointer cleared, so that the destructor does not free it a second time.
        if (cert && Cert_Parse(cert, (const uint8_t *)der.constData(), (int32_t)der.size()) != 0) {
            Cert_Free(cert);
            cert = nullptr;
        }
    }
    ~Parsed()
    {
        if (cert)
            Cert_Free(cert);
    }
};

// What Python's cryptography reads: attributes and local dates.
struct Oracle {
    // Pairs of dotted OID and value in the order the tool prints them. A map would lose repeated
    // types such as the two OU parts.
    std::vector<std::pair<std::string, QString>> subject, issuer;
    QString from, to;
};

Oracle ReadOracle(const QString &der_path)
{
    Oracle o;
    std::string out = CommandOutput("/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/cert_text_oracle.py") +
                                    " " + ShellQuote(der_path.toStdString()));
    for (const QString &line : QString::fromUtf8(out.c_str()).split(u'\n', Qt::SkipEmptyParts)) {
        QString tag = line.section(u' ', 0, 0);
        if (tag == u"F")
            o.from = line.mid(2);
        else if (tag == u"T")
            o.to = line.mid(2);
        else
            (tag == u"S" ? o.subject : o.issuer)
                .push_back({line.section(u' ', 1, 1).toStdString(), line.section(u' ', 2)});
    }
    return o;
}

// The labelled form of a name from the oracle's attributes: by type in
// the form's order, each type's values in certificate order.
QString Labelled(const std::vector<std::pair<std::string, QString>> &attributes)
{
    const std::pair<const char *, const char *> order[] = {
        {"1.2.840.113549.1.9.1", "E = "}, {"2.5.4.3", "CN = "}, {"2.5.4.11", "OU = "}, {"2.5.4.10", "O = "},
        {"2.5.4.9", "ST = "},             {"2.5.4.7", "L = "},  {"2.5.4.8", "S = "},   {"2.5.4.6", "C = "},
    };
    QString text;
    // The outer loop fixes the order of types and the inner one keeps certificate order within a
    // type, with nothing between the parts. The server's subject becomes "CN = srv.exampleOU =
    // OneOU = TwoO = OrgL = ChiyodaS = TokyoC = JP".
    for (const auto &[oid, label] : order)
        for (const auto &[a, value] : attributes)
            if (a == oid)
                text += QLatin1String(label) + value;
    return text;
}

// Switches the time zone of the whole process for one scope. Programs started within that scope
// inherit it, so the C library and the Python oracle work in the same zone.
class ScopedZone {
public:
    explicit ScopedZone(const char *zone)
    {
        // The text is copied into old_ before setenv runs, because setenv may invalidate the
        // pointer that getenv returned.
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; the same call after restoring brings the former zone
        // back into force.
        tzset();
    }
    ~ScopedZone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was not set from one set to an empty text, since the two are restored
    // differently.
    bool had_ = false;
    std::string old_;
};

// ---------------------------------------------------------------- texts

class CertTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The field list built in one of these tests is a widget, and Qt needs the application
        // object before any widget is made.
        TestApp();
        ASSERT_EQ(1, TestHost_Start());
        ASSERT_TRUE(Files().made);
    }
    void TearDown() override { EXPECT_TRUE(TestHost_Stop()); }
};

TEST_F(CertTextTest, NamesSerialKeyAndFingerprintAgreeWithOpensslAndPython)
{
    struct Case {
        const char *file;
        const char *display;
        // Null means that no basic constraints row is expected, whereas an empty key_usage or
        // extended text means that its row is expected to be absent.
        const char *basic;   // null: no basic constraints
        const char *key_usage, *extended;
    } cases[] = {
        {"ca.der", "Test Root", "Subject Type = CA, Path Length Constraint = Not Defined", "", ""},
        {"inter.der", "Test Intermediate", "Subject Type = CA, Path Length Constraint = 0", "Key Cert Sign, CRL Sign",
         ""},
        {"srv.der", "srv.example", "Subject Type = End Entity, Path Length Constraint = Not Defined",
         "Digital Signature, Key Encipherment", "Server Authentication, Client Authentication, E-Mail Protection"},
        {"mail.der", "No Name", nullptr, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Parsed p(Files().Bytes(c.file));
        ASSERT_TRUE(p.cert);
        Oracle o = ReadOracle(Files().Path(c.file));
        // Without this check a script that failed to run would give empty lists, and an empty
        // expected text could match an empty result.
        ASSERT_FALSE(o.subject.empty());
        QString text;
        CertText_DisplayName(p.cert, &text);
        EXPECT_EQ(QString::fromUtf8(c.display), text);
        CertText_Subject(p.cert, &text);
        EXPECT_EQ(Labelled(o.subject), text);
        CertText_Issuer(p.cert, &text);
        EXPECT_EQ(Labelled(o.issuer), text);
        // openssl: "serial=0A", "(2048 bit)", "SHA256 Fingerprint=AB:..".
        std::string serial = Files().Openssl(c.file, "-noout -serial");
        // Cuts the text between the equals sign and the line end: in "serial=0A" they stand at 6
        // and 9, so two characters from position 7 are taken. The engine's text separates bytes
        // with colons and openssl's does not, so the colons are removed before comparing.
        EXPECT_EQ(serial.substr(serial.find('=') + 1, serial.find('\n') - serial.find('=') - 1),
                  CertText_Serial(p.cert).remove(u':').toStdString());
        std::string all = Files().Openssl(c.file, "-noout -text");
        size_t bits = all.find("Public-Key: (");
        ASSERT_NE(std::string::npos, bits);
        // "Public-Key: (" is 13 characters long, so the number starts at bits + 13 and runs up to
        // " bit)", for example 2048.
        EXPECT_EQ(all.substr(bits + 13, all.find(" bit)", bits) - bits - 13) + " Bits",
                  CertText_KeyBits(p.cert).toStdString());
        std::string print = Files().Openssl(c.file, "-noout -fingerprint -sha256");
        // A SHA-256 fingerprint has 32 bytes, written as 64 hex digits with 31 colons between
        // them, which makes 95 characters. Taking exactly that many leaves out the line end.
        EXPECT_EQ(print.substr(print.find('=') + 1, 95),
                  CertText_Fingerprint((const uint8_t *)p.der.constData(), (int32_t)p.der.size()).toStdString());
        // The expected version is taken from openssl's own output, so the check holds whichever
        // version the tool wrote for a certificate without extensions.
        EXPECT_EQ(all.find("Version: 1") != std::string::npos ? "V1" : "V3", CertText_Version(p.cert).toStdString());
        EXPECT_EQ(QStringLiteral("SHA-256 with RSA Encryption"), CertText_SignatureAlgorithm(p.cert));
        // The field list: rows 8 to 10 hold the extensions that are there.
        CQVListCtrl list;
        CCertificateDetailDialog::InitFieldList(&list);
        CCertificateDetailDialog::FillFields(&list, p.cert);
        ASSERT_EQ(CERT_FIELD_ROWS, list.RowCount());
        QStringList extensions;
        // An extension that is missing has an empty value in its row. Collecting the non-empty
        // rows therefore checks in one comparison which extensions are shown, their captions and
        // their order.
        for (int row = 8; row < CERT_FIELD_ROWS; row++)
            if (!list.Text(row, 1).isEmpty())
                extensions << list.Text(row, 0) + u'=' + list.Text(row, 1);
        QStringList expected;
        if (c.basic)
            expected << Resources_String(45425) + u'=' + QString::fromUtf8(c.basic);
        if (*c.key_usage)
            expected << Resources_String(45426) + u'=' + QString::fromUtf8(c.key_usage);
        if (*c.extended)
            expected << Resources_String(45427) + u'=' + QString::fromUtf8(c.extended);
        EXPECT_EQ(expected, extensions);
        EXPECT_EQ(CertText_Serial(p.cert), list.Text(2, 1));
        EXPECT_EQ(Resources_String(45418), list.Text(0, 0));
    }
    Parsed srv(Files().Bytes("srv.der"));
    // Serial 10 is a single byte and keeps its leading zero.
    EXPECT_EQ(QStringLiteral("0A"), CertText_Serial(srv.cert));
    QString subject;
    CertText_Subject(srv.cert, &subject);
    // Repeated attributes follow each other without a separator; this pins that form down without
    // relying on Labelled.
    EXPECT_TRUE(subject.contains(QStringLiteral("OU = OneOU = Two"))) << subject.toStdString();
}

TEST_F(CertTextTest, DatesAreLocalWithTheZonesAbbreviation)
{
    for (const char *zone : {"Asia/Tokyo", "Europe/Berlin", "America/New_York", "UTC"}) {
        // Must be in place before both the oracle and the texts are asked, since each reads the
        // zone from the environment.
        ScopedZone scoped(zone);
        for (const char *file : {"srv.der", "ca.der"}) {
            SCOPED_TRACE(std::string(zone) + " " + file);
            Parsed p(Files().Bytes(file));
            ASSERT_TRUE(p.cert);
            Oracle o = ReadOracle(Files().Path(file));
            // An oracle that gave no output would leave this empty; stopping here reports that
            // instead of a wrong date.
            ASSERT_FALSE(o.from.isEmpty());
            QString from, to;
            CertText_ValidFrom(p.cert, &from);
            CertText_ValidTo(p.cert, &to);
            EXPECT_EQ(o.from, from);
            EXPECT_EQ(o.to, to);
            // Checks both ways: JST has to appear for Tokyo and must not appear for the other
            // zones, so a zone left over from an earlier round would be noticed.
            EXPECT_EQ(std::string(zone) == "Asia/Tokyo", from.contains(QStringLiteral(" JST ")));
        }
    }
    // Summer and winter in one zone: the abbreviation of each instant.
    ScopedZone berlin("Europe/Berlin");
    // The first number counts days from 1970-01-01 and the second the milliseconds of the day.
    // 2024-01-01 is day 19723, so 19737 is January 15 and 19919 is July 15. 12 * 3600000 is noon
    // UTC, which Berlin shows as 13:00 in winter and 14:00 in summer.
    DateTime winter = {19737, 12 * 3600000}, summer = {19919, 12 * 3600000};   // 2024-01-15, 2024-07-15
    EXPECT_EQ(QStringLiteral("Mon Jan 15 13:00:00 CET 2024"), CertText_Date(&winter));
    EXPECT_EQ(QStringLiteral("Mon Jul 15 14:00:00 CEST 2024"), CertText_Date(&summer));
}

TEST_F(CertTextTest, BitListsAndFixedTexts)
{
    // Filled by hand and never parsed, so it shows the texts for absent fields and allows bit
    // combinations that the generated files do not have.
    Certificate c = {};
    c.path_length = -1;
    struct Case {
        uint32_t key_usage, extended;
        const char *ku, *eku;
    } cases[] = {
        {1 | 4, 0, "Digital Signature, Key Encipherment", ""},
        {256, 32, "Decipher Only", "OCSP Signing"},
        {1 | 512, 1 | 64, "Digital Signature, ", "Server Authentication, "},   // unnamed higher bits
        {0, 2 | 4 | 8 | 16, "", "Client Authentication, Code Signing, E-Mail Protection, Time Stamping"},
    };
    // Every row reuses the same certificate with both masks overwritten. In the first row 1 | 4
    // sets the first and third bits, so the second name is skipped. In the third row 512 has no
    // name, yet the separator after the first name is still expected, which gives "Digital
    // Signature, " with its trailing blank.
    for (const Case &k : cases) {
        c.key_usage = k.key_usage;
        c.extended_key_usage = k.extended;
        QString ku, eku;
        CertText_KeyUsage(&c, &ku);
        CertText_ExtendedKeyUsage(&c, &eku);
        EXPECT_EQ(QString::fromUtf8(k.ku), ku);
        EXPECT_EQ(QString::fromUtf8(k.eku), eku);
    }
    // From here the untouched zero fields are tested: no serial, no algorithm, no key and no
    // subject each have a fixed replacement text.
    EXPECT_EQ(QStringLiteral("Unknown"), CertText_Serial(&c));
    EXPECT_EQ(QStringLiteral("Unkown Sign Algorithm"), CertText_SignatureAlgorithm(&c));
    EXPECT_EQ(QStringLiteral("0 Bits"), CertText_KeyBits(&c));
    QString name;
    CertText_DisplayName(&c, &name);
    EXPECT_EQ(QStringLiteral("No Name"), name);
    // An identifier is the key algorithm ORed with the hash. The first row has no hash part and is
    // named by the algorithm alone.
    struct Alg {
        uint32_t id;
        const char *text;
    } algs[] = {{DER_ALG_RSA, "RSA Encryption"},
                {DER_ALG_RSA | HASH_MD2, "MD2 with RSA Encryption"},
                {DER_ALG_RSA | HASH_MD5, "MD5 with RSA Encryption"},
                {DER_ALG_RSA | HASH_SHA1, "SHA-1 with RSA Encryption"},
                {DER_ALG_RSA_SIGNATURE | HASH_SHA1, "SHA-1 with RSA Signature"}};
    for (const Alg &a : algs) {
        c.signature_algorithm = a.id;
        EXPECT_EQ(QString::fromUtf8(a.text), CertText_SignatureAlgorithm(&c));
    }
}

TEST(CertFileTypes, ByTheFirstThreeLettersOfTheExtension)
{
    // Upper and lower case count the same and letters after the third are ignored, so
    // "certificate" is taken as "cer" and "pfxx" as "pfx". Unknown extensions and those shorter
    // than three letters give -1.
    struct Case {
        const char *extension;
        int type;
    } cases[] = {{"der", 0}, {"DER", 0}, {"cer", 1},  {"certificate", 1}, {"p7c", 1}, {"P7S", 1},
                 {"p12", 2}, {"PFX", 2}, {"pfxx", 2}, {"pem", -1},        {"de", -1},  {"", -1}};
    for (const Case &c : cases)
        EXPECT_EQ(c.type, FindCertificateFileType(QString::fromUtf8(c.extension))) << c.extension;
}

// ---------------------------------------------------------------- dialogs


// Presses the dialog's button, or the button of its menu bar when the
// dialog's own is hidden or absent.
void Click(QDialog *d, int id)
{
    auto *b = Kit_ItemAs<QAbstractButton>(d, id);
    // isVisibleTo asks whether the button would be seen once the dialog is shown, so it tells a
    // button hidden on purpose from one whose dialog is not on screen yet.
    if (b && b->isVisibleTo(d)) {
        b->click();
        return;
    }
    auto *bar = d->findChild<CDialogMenuBar *>();
    QAction *action = bar ? bar->Button(id) : nullptr;
    // A failed ASSERT returns from this function alone. The calling handler goes on, so the dialog
    // may still be open after the failure.
    ASSERT_TRUE(action) << id << " in " << d->windowTitle().toStdString();
    action->trigger();
}

// Reads a message box's text and presses OK.
ModalAnswerer::Action ReadBox(QString *text)
{
    // The box's text is written through the captured pointer while the dialog runs, so the string
    // must outlive the DoModal call that shows the box.
    return [text](QDialog *d) {
        auto *box = qobject_cast<QMessageBox *>(d);
        ASSERT_TRUE(box);
        *text = box->text();
        box->accept();
    };
}

// The confirmation: reads its details and ticks the given trust bits.
ModalAnswerer::Action ConfirmWith(uint32_t bits, QString *details = nullptr, QString *warning = nullptr)
{
    // Captures by copy, because the action runs long after this function has returned. Either
    // pointer may be null when the test does not need that text.
    return [=](QDialog *d) {
        if (details)
            *details = Kit_ItemAs<QPlainTextEdit>(d, IDC_CONFIRM_DETAILS)->toPlainText();
        if (warning)
            *warning = Kit_ItemAs<QLabel>(d, IDC_CONFIRM_WARNING)->text();
        const int boxes[] = {IDC_CERT_TRUST_1, IDC_CERT_TRUST_2, IDC_CERT_TRUST_4};
        for (int i = 0; i < 3; i++) {
            auto *box = Kit_ItemAs<QCheckBox>(d, boxes[i]);
            EXPECT_FALSE(box->isChecked()) << "a trust box starts ticked";
            // Box i stands for bit i. With bits = 5, which is 1 | 4, the first and third boxes are
            // ticked and the second is left empty.
            box->setChecked((bits >> i) & 1);
        }
        Click(d, KIT_IDOK);
    };
}

// Counts the calls and passes them on, so the engine behaves as with the plain host. Outside a
// held section the two counts are equal, and inside one holds is ahead by one.
class CountingHost : public CBrowserHost {
public:
    using CBrowserHost::CBrowserHost;
    void HoldRequests() override
    {
        holds++;
        CBrowserHost::HoldRequests();
    }
    void ReleaseRequests() override
    {
        releases++;
        CBrowserHost::ReleaseRequests();
    }
    int holds = 0, releases = 0;
};

class CertDialogsTest : public ::testing::Test {
protected:
    // The order matters: QV_HOME points to the temporary folder before the host is created, and
    // the dialogs are given the host only after its Init has succeeded.
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(Files().made);
        ASSERT_TRUE(home.isValid());
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        pref.SetDefaults();
        pref.TankMainTankKB = 16384;
        host = std::make_unique<CountingHost>(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host->Init(&frame));
        // The frame keeps this callback, which reaches the host through the fixture, so it must
        // not be called once TearDown has released the host.
        frame.SetWake([this] { host->WakeEngine(); });
        Cert_SetHost(host.get());
    }
    void TearDown() override
    {
        // Fails the test when the answerer noted a dialog it had no use for, and prints its notes.
        EXPECT_TRUE(answerer.unexpected.isEmpty()) << answerer.unexpected.join(u'|').toStdString();
        // The dialogs lose their pointer to the host before it is ended and destroyed.
        Cert_SetHost(nullptr);
        host->Term();
        host.reset();
    }
    // Each live entry of the store: DER (hex) -> class and trust bits.
    struct Entry {
        // The class part of the entry's flags: the tests expect 0 for the root, 1 for the
        // intermediate, 2 for the server and 3 for a client identity that came with its key.
        int cls;
        // The trust bits, 1, 2 and 4, matching the three trust boxes of the dialogs.
        uint32_t info;
    };
    // Reads a fresh snapshot through the engine on each call and closes the store again before
    // returning, so it can be called between dialogs. The result is a copy and does not follow
    // later changes.
    std::map<QByteArray, Entry> Store()
    {
        std::map<QByteArray, Entry> out;
        CertList *list = nullptr;
        EXPECT_EQ(0, Engine_ListCertificates(host->Engine(), &list));
        if (!list)
            return out;
        for (int32_t i = 0; i < CertList_Length(list); i++) {
            CertListEntry e;
            Certificate *c = nullptr;
            // The tests run from left to right: the certificate is fetched only for a slot that
            // was read and is not free, so every certificate that was fetched is also released
            // below.
            if (!CertList_GetEntry(list, i, &e) || (e.flags & CERT_ENTRY_FREE) || CertList_GetCertificate(list, i, &c))
                continue;
            // Makes a copy of the bytes, which is why the certificate can be released on the next
            // line.
            QByteArray der((const char *)c->der.bytes, c->der.length);
            CertList_ReleaseCertificate(list, c);
            out[der.toHex()] = {(int)(e.flags & CERT_ENTRY_CLASS_MASK), CertStore_GetEntryInfo(list, i)};
        }
        // The list goes first and the store is closed after it; every place here that opens the
        // list with Engine_ListCertificates ends with this pair.
        CertList_Free(list);
        CertStore_Close(&host->Engine()->cert_store);
        return out;
    }
    // Imports a file through the dialog opened as for a download, with
    // the actions that answer what it shows.
    int32_t Import(const QString &path, std::vector<ModalAnswerer::Action> actions, int type = -2)
    {
        answerer.Then([&, type](QDialog *d) {
            if (type != -2)
                Kit_ItemAs<QComboBox>(d, IDC_IMPORT_TYPE)->setCurrentIndex(type);
            Click(d, KIT_IDOK);
        });
        for (auto &a : actions)
            answerer.Then(std::move(a));
        CCertImportDialog dialog(path, true);
        int result = dialog.DoModal();
        // 0 stands both for a successful import and for a dialog closed without OK, so a test has
        // to tell the two apart by the message or the store.
        return result == KIT_IDOK ? dialog.LastCode() : 0;
    }
    QApplication *app = TestApp();   // before the widgets below
    QTemporaryDir home;
    CBrowserPref pref;
    CStubMainFrame frame;
    std::unique_ptr<CountingHost> host;
    ModalAnswerer answerer;
};

TEST_F(CertDialogsTest, DerImportShowsTheFingerprintAndAddsNoTrustUnlessTicked)
{
    // One file per class, with a different trust value each: none, the second bit, and the first
    // and third together as 5.
    struct Case {
        const char *file;
        int cls;
        uint32_t ticked;
    } cases[] = {{"ca.der", 0, 0}, {"inter.der", 1, 2}, {"srv.der", 2, 1 | 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QString details, warning, message;
        EXPECT_GE(Import(Files().Path(c.file), {ConfirmWith(c.ticked, &details, &warning), ReadBox(&message)}), 0);
        std::string print = Files().Openssl(c.file, "-noout -fingerprint -sha256");
        EXPECT_TRUE(details.contains(QString::fromStdString(print.substr(print.find('=') + 1, 95))))
            << details.toStdString();
        EXPECT_FALSE(warning.isEmpty()) << "a downloaded file is not marked";
        EXPECT_EQ(Resources_String(STR_CERT_IMPORTED), message);
        auto store = Store();
        auto found = store.find(Files().Bytes(c.file).toHex());
        ASSERT_NE(store.end(), found);
        EXPECT_EQ(c.cls, found->second.cls);
        EXPECT_EQ(c.ticked, found->second.info);
    }
    // The same root again with every box ticked: refused, its trust kept.
    QString message;
    // The value 7 ticks all three boxes, so trust taken over by mistake would show up as 7 in the
    // check below, where 0 is expected.
    EXPECT_LT(Import(Files().Path("ca.der"), {ConfirmWith(7), ReadBox(&message)}), 0);
    EXPECT_TRUE(message.startsWith(Resources_String(STR_CERT_IMPORT_FAILED))) << message.toStdString();
    EXPECT_EQ(0u, Store()[Files().Bytes("ca.der").toHex()].info);
    // Cancelling the confirmation adds nothing.
    size_t before = Store().size();
    // Cancelling is still reported in a message box, so a second answer is needed after the one
    // that cancels.
    EXPECT_EQ(CERT_IMPORT_CANCELLED,
              Import(Files().Path("mail.der"), {[](QDialog *d) { Click(d, KIT_IDCANCEL); }, ReadBox(&message)}));
    EXPECT_EQ(before, Store().size());
}

TEST_F(CertDialogsTest, TheTypeFollowsThePathsExtension)
{
    CCertImportDialog dialog(QStringLiteral("/x/a.certificate"), false);
    // Start builds the dialog without running it, so its controls can be changed and read directly
    // with no answer queued.
    ASSERT_TRUE(dialog.Start());
    auto *edit = Kit_ItemAs<QLineEdit>(&dialog, IDC_IMPORT_PATH);
    auto *types = Kit_ItemAs<QComboBox>(&dialog, IDC_IMPORT_TYPE);
    EXPECT_EQ(1, types->currentIndex());
    // The steps build on each other. A path whose extension is missing or unknown leaves the type
    // alone: 2 stays from b.PFX through the next two paths, and e.pem keeps the 0 that d.der set.
    struct Step {
        const char *path;
        int type;
    } steps[] = {{"/x/b.PFX", 2}, {"/x/noextension", 2}, {"/x/c.", 2}, {"/x/d.der", 0}, {"/x/e.pem", 0}, {"/x/f.p7s", 1}};
    for (const Step &s : steps) {
        edit->setText(QString::fromUtf8(s.path));
        EXPECT_EQ(s.type, types->currentIndex()) << s.path;
    }
    CCertImportDialog empty(QString(), false);
    ASSERT_TRUE(empty.Start());
    // With no path there is nothing to choose by, so no type is selected.
    EXPECT_EQ(-1, Kit_ItemAs<QComboBox>(&empty, IDC_IMPORT_TYPE)->currentIndex());
}

TEST_F(CertDialogsTest, Pkcs12AsksAgainAfterAWrongPasswordAndClearsTheEdit)
{
    QStringList left_in_edit;
    auto password = [&](const char *text) {
        // Text is captured by copy, since it is a parameter of the outer lambda, which has
        // returned by the time the dialog appears.
        return [&, text](QDialog *d) {
            auto *edit = Kit_ItemAs<QLineEdit>(d, IDC_PASSWORD_EDIT);
            ASSERT_TRUE(edit);
            // On the second question this also shows that the wrong password was not left in the
            // field.
            EXPECT_TRUE(edit->text().isEmpty());
            QTest::keyClicks(edit, QString::fromUtf8(text));
            Click(d, KIT_IDOK);
            // Read right after OK while the dialog object still exists, so it shows whether the
            // accepted password was wiped from the edit.
            left_in_edit << edit->text();
        };
    };
    QString details, message;
    int holds = host->holds;
    // One import with two password questions: the wrong password leads to another question and not
    // to a failure, and the final code is 0.
    EXPECT_EQ(0, Import(Files().Path("client.p12"),
                        {password("wrong"), password("secret"), ConfirmWith(0, &details), ReadBox(&message)}));
    EXPECT_EQ((QStringList{QString(), QString()}), left_in_edit);
    EXPECT_EQ(Resources_String(STR_CERT_IMPORTED), message);
    EXPECT_EQ(holds + 2, host->holds) << "the requests are held around each password question";
    EXPECT_EQ(host->holds, host->releases);
    EXPECT_TRUE(details.contains(QStringLiteral("Client One"))) << details.toStdString();
    auto store = Store();
    auto client = store.find(Files().Bytes("client.der").toHex());
    ASSERT_NE(store.end(), client);
    // Class 3, although the type was picked from the file name alone: the identity came with its
    // private key.
    EXPECT_EQ(3, client->second.cls);
    // Cancel at the password: the code -10011 and nothing more.
    size_t before = Store().size();
    EXPECT_EQ(CERT_IMPORT_CANCELLED,
              Import(Files().Path("client.p12"), {[](QDialog *d) { Click(d, KIT_IDCANCEL); }, ReadBox(&message)}));
    EXPECT_EQ(Resources_String(STR_CERT_IMPORT_FAILED) + QStringLiteral("The import was cancelled."), message);
    EXPECT_EQ(before, Store().size());
}

TEST_F(CertDialogsTest, ABundleAddsItsCertificates)
{
    QString details, message;
    // The result is 0 here, whereas a single DER file answers with any value from 0 up.
    EXPECT_EQ(0, Import(Files().Path("chain.p7c"), {ConfirmWith(0, &details), ReadBox(&message)}));
    EXPECT_EQ(Resources_String(STR_CERT_IMPORTED), message);
    auto store = Store();
    EXPECT_NE(store.end(), store.find(Files().Bytes("ca.der").toHex()));
    EXPECT_NE(store.end(), store.find(Files().Bytes("inter.der").toHex()));
    EXPECT_TRUE(details.contains(QStringLiteral("Test Intermediate")));
}

// A file bringing a certificate the store holds already leaves that entry
// as it was: the root imported with only the server-trust box ticked keeps
// its class and bits through a PKCS#12 identity and a bundle carrying the
// same root; the others are added and the person is told what was kept.
// A file whose certificates are all stored already fails and changes
// nothing.
TEST_F(CertDialogsTest, ABundleNeverReplacesAStoredEntry)
{
    QString message;
    // The root gets one trust bit first, so a later replacement would show as a change from that
    // bit to the 0 which ConfirmWith(0) gives.
    ASSERT_GE(Import(Files().Path("ca.der"), {ConfirmWith(CERT_PURPOSE_SERVER), ReadBox(&message)}), 0);
    const QByteArray ca = Files().Bytes("ca.der").toHex();
    ASSERT_EQ(CERT_PURPOSE_SERVER, Store()[ca].info);
    auto password = [](QDialog *d) {
        QTest::keyClicks(Kit_ItemAs<QLineEdit>(d, IDC_PASSWORD_EDIT), QStringLiteral("secret"));
        Click(d, KIT_IDOK);
    };
    const QString kept = Resources_String(STR_CERT_IMPORTED) + u'\n' + Resources_String(STR_CERT_KEPT);
    const QString all_kept = Resources_String(STR_CERT_IMPORT_FAILED) +
                             QStringLiteral("The certificate is in the store already and was kept as it was.");
    // The order carries the test. The first client.p12 adds the client and keeps the root, the
    // second finds both stored; the first chain.p7c adds the intermediate, the second again finds
    // nothing new. Each file therefore goes once through partial success and once through refusal.
    struct Step {
        const char *file;
        int type;
        bool asks_password;
        int32_t code;
        const char *added;   // the certificate the step adds, or null
    } steps[] = {
        {"client.p12", CERT_TYPE_PKCS12, true, 0, "client.der"},
        {"client.p12", CERT_TYPE_PKCS12, true, PKCS12_ALREADY_STORED, nullptr},
        {"chain.p7c", CERT_TYPE_BUNDLE, false, 0, "inter.der"},
        {"chain.p7c", CERT_TYPE_BUNDLE, false, PKCS12_ALREADY_STORED, nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.file);
        // Taken anew for every step, so the comparison below shows what this step alone changed.
        auto before = Store();
        std::vector<ModalAnswerer::Action> actions;
        if (s.asks_password)
            actions.push_back(password);
        actions.push_back(ConfirmWith(0));
        actions.push_back(ReadBox(&message));
        EXPECT_EQ(s.code, Import(Files().Path(s.file), std::move(actions), s.type));
        EXPECT_EQ(s.code == 0 ? kept : all_kept, message);
        auto after = Store();
        EXPECT_EQ(CERT_CLASS_ROOT, (uint32_t)after[ca].cls);
        EXPECT_EQ(CERT_PURPOSE_SERVER, after[ca].info) << "the stored root's trust changed";
        // The expected newcomer must be absent before and present after. It is then taken out of
        // the copy, so what is left can be compared with the earlier state entry by entry.
        if (s.added) {
            auto added = after.find(Files().Bytes(s.added).toHex());
            ASSERT_NE(after.end(), added);
            EXPECT_EQ(before.end(), before.find(added->first));
            after.erase(added);
        }
        // Everything that was stored before is there unchanged.
        ASSERT_EQ(before.size(), after.size());
        for (const auto &[der, entry] : before) {
            auto now = after.find(der);
            ASSERT_NE(after.end(), now);
            EXPECT_EQ(entry.cls, now->second.cls);
            EXPECT_EQ(entry.info, now->second.info);
        }
    }
    // The identity came with its key: the client entry is the own class.
    auto store = Store();
    EXPECT_EQ(CERT_CLASS_OWN, (uint32_t)store[Files().Bytes("client.der").toHex()].cls);
    // The saved store file, deciphered by qvcrypt and read by Python, holds
    // the root with the trust it was given, and each added entry as listed.
    host->SaveClientCertFile();
    std::string folder = CBrowserHost::StoreFolder().toStdString();
    int status = -1;
    // The deciphered text goes through a file and the two commands are joined with &&, so status
    // reports a failure of either one; a pipe would give the status of the last command only.
    std::string lines = CommandOutput(
        TestPaths_Tools() + "/qvcrypt store-dec --secret " + ShellQuote(folder + "/" + StoreSecretFileName()) + " " +
            ShellQuote(folder + "/" + ClientCertFileName()) + " > " + ShellQuote(home.path().toStdString() + "/dec") +
            " && /usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/client_cert_read.py") + " < " +
            ShellQuote(home.path().toStdString() + "/dec"),
        &status);
    EXPECT_EQ(0, status) << lines;
    for (const char *file : {"ca.der", "client.der", "inter.der"}) {
        SCOPED_TRACE(file);
        QByteArray der = Files().Bytes(file);
        Entry entry = store[der.toHex()];
        // The root is checked against fixed values and not against what Store() returned, so an
        // error shared by the store and the file cannot hide.
        if (der == Files().Bytes("ca.der"))
            entry = {(int)CERT_CLASS_ROOT, CERT_PURPOSE_SERVER};
        // A line is expected to begin with the trust bits, the class and the provider, each
        // followed by a blank, and to name the certificate further on by its SHA-256 in hex.
        std::string record = std::to_string(entry.info) + " " + std::to_string(entry.cls) + " " +
                             std::to_string(CERT_PROVIDER_COPY) + " ";
        std::string print = QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toStdString();
        size_t at = lines.find(print);
        ASSERT_NE(std::string::npos, at) << lines;
        // Goes back from the fingerprint to the start of its line. When no line end comes before
        // it, the entry is on the first line, which starts at 0.
        size_t start = lines.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = lines.substr(start, at - start);
        EXPECT_EQ(0u, line.find(record)) << line;
        // One field remains between the record and the fingerprint. It is 0 for every entry except
        // the one of the own class, the identity that came with its key.
        EXPECT_EQ(entry.cls == (int)CERT_CLASS_OWN, line.substr(record.size()) != "0 ") << line;
    }
}

TEST_F(CertDialogsTest, BadFilesFailWithTheirReasonAndLeaveTheStore)
{
    auto before = Store();
    // Counted after one complete Store() call, as the final count is, so what reading the store
    // itself does is included on both sides.
    int64_t handles = HeapHandlesInUse();
    struct Case {
        const char *file;
        int type;         // -2: from the name
        bool unreadable;  // 45044 instead of the failure message
    } cases[] = {{"truncated.der", -2, false}, {"garbage.p12", -2, false}, {"empty.der", -2, false},
                 {"empty.der", CERT_TYPE_PKCS12, false}, {"empty.der", CERT_TYPE_BUNDLE, false},
                 {"missing.der", -2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QString message;
        ModalAnswerer::Action read = ReadBox(&message);
        // A file that cannot be opened does not end the import dialog, so this answer has to close
        // two windows: the message box at once and the import dialog afterwards.
        if (c.unreadable)
            read = [&message](QDialog *d) {
                auto *box = qobject_cast<QMessageBox *>(d);
                ASSERT_TRUE(box);
                message = box->text();
                // Taken before accept, while the box still exists. The guarded pointer turns null
                // if the import dialog is gone by the time the timer fires.
                QPointer<QWidget> import = box->parentWidget();
                box->accept();
                // The import dialog is still open: the person gives up.
                QTimer::singleShot(0, [import] {
                    if (auto *dialog = qobject_cast<QDialog *>(import.data()))
                        dialog->reject();
                });
            };
        int32_t code = Import(Files().Path(c.file), {read}, c.type);
        if (c.unreadable) {
            EXPECT_EQ(Resources_String(STR_CERT_CANNOT_OPEN), message);
            // The rejected dialog makes Import return 0, so this case is told apart from a success
            // by its message.
            EXPECT_EQ(0, code) << "the dialog stays open for another path";
        } else {
            EXPECT_LT(code, 0);
            // The reason in words, never a bare code.
            EXPECT_EQ(Resources_String(STR_CERT_IMPORT_FAILED) + ImportFailureText(code), message);
            EXPECT_FALSE(ImportFailureText(code).startsWith(QStringLiteral("Error "))) << code;
        }
    }
    auto after = Store();
    EXPECT_EQ(before.size(), after.size());
    EXPECT_EQ(handles, HeapHandlesInUse()) << "a failed import left engine blocks behind";
}

}  // namespace

namespace {

// Adds a DER certificate to the store directly, with its trust bits, and
// optionally a label and a key part.
void AddToStore(CountingHost *host, const QByteArray &der, uint32_t cls, uint32_t bits, const char *label = nullptr,
                const QByteArray &key = QByteArray())
{
    // Goes around the import dialog, so a test may put any certificate in any class without
    // confirmation. The list is freed and the store closed before returning, which lets a dialog
    // or Store() open it afresh.
    CertList *list = nullptr;
    ASSERT_EQ(0, Engine_ListCertificates(host->Engine(), &list));
    StoreAddRequest r = {CERT_PROVIDER_COPY,
                         cls,
                         bits,
                         label,
                         (const uint8_t *)der.constData(),
                         (int32_t)der.size(),
                         key.isEmpty() ? nullptr : (const uint8_t *)key.constData(),
                         (int32_t)key.size()};
    EXPECT_GE(CertStore_Add(list, &r, 0), 0);
    CertList_Free(list);
    CertStore_Close(&host->Engine()->cert_store);
}

QStringList Column(CQVListCtrl *list, int column)
{
    QStringList out;
    // A null list gives an empty result, so a failed ListOf ends in a mismatch and not in a crash.
    for (int row = 0; list && row < list->RowCount(); row++)
        out << list->Text(row, column);
    return out;
}

CQVListCtrl *ListOf(QDialog *d, int id) { return dynamic_cast<CQVListCtrl *>(Kit_Item(d, id)); }

void SelectRow(CQVListCtrl *list, int row)
{
    ASSERT_TRUE(list);
    QTreeWidgetItem *item = list->topLevelItem(row);
    // Null when there is no such row, for example for the -1 that a failed search by name gives.
    // The failed ASSERT leaves this function only, and the caller continues without a selection.
    ASSERT_TRUE(item);
    list->setCurrentItem(item);
    ASSERT_TRUE(item->isSelected());
}

}  // namespace

// Runs the list of one class from the security page's list.
class CertManagerTest : public CertDialogsTest {
protected:
    void SetUp() override
    {
        CertDialogsTest::SetUp();
        // The three are stored as roots whatever they really are, so that one list has several
        // rows. The server certificate goes to another class with bit 1, to show that work on the
        // root list leaves other classes alone.
        for (const char *file : {"ca.der", "client.der", "mail.der"})
            AddToStore(host.get(), Files().Bytes(file), CERT_CLASS_ROOT, 0);
        AddToStore(host.get(), Files().Bytes("srv.der"), CERT_CLASS_OTHER, 1);
    }
    // Opens the list of class cls, runs act on the open dialog and closes it with OK. Changes that
    // the manager writes on closing are therefore in the store when this returns, and the list,
    // which stays the property of this function, has been freed.
    void RunList(int cls, std::function<void(CCertificateManager *)> act)
    {
        CertList *list = nullptr;
        ASSERT_EQ(0, Engine_ListCertificates(host->Engine(), &list));
        // The cast is unchecked and relies on the manager being the next dialog to open after this
        // action is queued.
        answerer.Then([act](QDialog *d) {
            act(static_cast<CCertificateManager *>(d));
            Click(d, KIT_IDOK);
        });
        CCertificateManager manager(list, cls);
        manager.DoModal();
        CertList_Free(list);
        CertStore_Close(&host->Engine()->cert_store);
    }
};

TEST_F(CertManagerTest, TrustSwitchesAreKeptAfterSwitchingRowsAndClosing)
{
    QStringList names, captions;
    RunList(0, [&](CCertificateManager *m) {
        captions << m->windowTitle();
        names = Column(m->List(), 0);
        EXPECT_TRUE(m->List()->selectedItems().isEmpty()) << "a row starts selected";
        // Rows are found by name, because the system's roots share the list and their number
        // depends on the machine.
        int ca = (int)names.indexOf(QStringLiteral("Test Root")), client = (int)names.indexOf(QStringLiteral("Client One"));
        ASSERT_GE(ca, 0);
        ASSERT_GE(client, 0);
        SelectRow(m->List(), ca);
        Kit_ItemAs<QCheckBox>(m, IDC_CERT_TRUST_1)->setChecked(true);
        Kit_ItemAs<QCheckBox>(m, IDC_CERT_TRUST_4)->setChecked(true);
        SelectRow(m->List(), client);   // the root's boxes are written now
        EXPECT_FALSE(Kit_ItemAs<QCheckBox>(m, IDC_CERT_TRUST_1)->isChecked());
        Kit_ItemAs<QCheckBox>(m, IDC_CERT_TRUST_2)->setChecked(true);   // written when the list closes
    });
    EXPECT_EQ(QStringList{QStringLiteral("Root CA Certificates")}, captions);
    // The store's own entries come first, the system's roots after them.
    EXPECT_EQ((QStringList{"Test Root", "Client One", "No Name"}), names.mid(0, 3));
    auto store = Store();
    // Boxes 1 and 4 were ticked, which makes 5; the client has 2 from the box ticked just before
    // closing.
    EXPECT_EQ(1u | 4u, store[Files().Bytes("ca.der").toHex()].info);
    EXPECT_EQ(2u, store[Files().Bytes("client.der").toHex()].info);
    EXPECT_EQ(0u, store[Files().Bytes("mail.der").toHex()].info);
    EXPECT_EQ(1u, store[Files().Bytes("srv.der").toHex()].info) << "another class changed";
    // Reopened: the boxes show what was stored.
    RunList(0, [&](CCertificateManager *m) {
        SelectRow(m->List(), (int)Column(m->List(), 0).indexOf(QStringLiteral("Test Root")));
        EXPECT_TRUE(Kit_ItemAs<QCheckBox>(m, IDC_CERT_TRUST_1)->isChecked());
        EXPECT_FALSE(Kit_ItemAs<QCheckBox>(m, IDC_CERT_TRUST_2)->isChecked());
        EXPECT_TRUE(Kit_ItemAs<QCheckBox>(m, IDC_CERT_TRUST_4)->isChecked());
    });
}

TEST_F(CertManagerTest, ADeletedEntryIsGoneOnReopening)
{
    RunList(0, [&](CCertificateManager *m) {
        SelectRow(m->List(), (int)Column(m->List(), 0).indexOf(QStringLiteral("Client One")));
        Kit_ItemAs<QAbstractButton>(m, IDC_CERT_DELETE)->click();
        EXPECT_EQ((QStringList{"Test Root", "No Name"}), Column(m->List(), 0).mid(0, 2));
        // Delete without a selection does nothing.
        int rows = m->List()->RowCount();
        // The deletion leaves no row selected, so this second click must change nothing; otherwise
        // the row count would drop.
        Kit_ItemAs<QAbstractButton>(m, IDC_CERT_DELETE)->click();
        EXPECT_EQ(rows, m->List()->RowCount());
    });
    QStringList names;
    RunList(0, [&](CCertificateManager *m) { names = Column(m->List(), 0); });
    EXPECT_EQ((QStringList{"Test Root", "No Name"}), names.mid(0, 2));
    EXPECT_FALSE(names.contains(QStringLiteral("Client One")));
    EXPECT_EQ(0u, Store().count(Files().Bytes("client.der").toHex()));
}

TEST_F(CertManagerTest, ViewShowsTheFieldsWithTheRequestsHeld)
{
    QStringList server_columns;
    QStringList fields, tree;
    int holds = host->holds;
    RunList(2, [&](CCertificateManager *m) {
        for (int column = 0; column < 5; column++)
            server_columns << m->List()->Text(0, column);
        // Queued from inside the list's handler, before the click that opens the detail dialog,
        // since that click does not return until the detail dialog has closed.
        answerer.Then([&](QDialog *d) {
            EXPECT_EQ(host->holds, host->releases + 1) << "the detail dialog runs with the requests held";
            CQVListCtrl *list = ListOf(d, IDC_CERT_FIELDS);
            ASSERT_TRUE(list);
            for (int row = 0; row < list->RowCount(); row++)
                fields << list->Text(row, 0) + u'=' + list->Text(row, 1);
            auto *t = qobject_cast<QTreeWidget *>(Kit_Item(d, IDC_CERT_CHAIN_TREE));
            ASSERT_TRUE(t);
            for (QTreeWidgetItemIterator it(t); *it; ++it)
                tree << (*it)->text(0);
            Click(d, KIT_IDOK);
        });
        // If this click opened a dialog, it would use up the queued answer and raise the hold
        // count once more, and the check for holds + 1 below would fail.
        Kit_ItemAs<QAbstractButton>(m, IDC_CERT_VIEW)->click();   // no row: nothing
        SelectRow(m->List(), 0);
        Kit_ItemAs<QAbstractButton>(m, IDC_CERT_VIEW)->click();
    });
    EXPECT_EQ(holds + 1, host->holds);
    EXPECT_EQ(host->holds, host->releases);
    Parsed srv(Files().Bytes("srv.der"));
    QString issuer, subject, from, to;
    CertText_Issuer(srv.cert, &issuer);
    CertText_Subject(srv.cert, &subject);
    CertText_ValidFrom(srv.cert, &from);
    CertText_ValidTo(srv.cert, &to);
    EXPECT_EQ((QStringList{"srv.example", issuer, subject, from, to}), server_columns);
    ASSERT_EQ(CERT_FIELD_ROWS, fields.size());
    EXPECT_EQ(Resources_String(45418) + QStringLiteral("=V3"), fields[0]);
    EXPECT_EQ(Resources_String(45420) + QStringLiteral("=0A"), fields[2]);
    EXPECT_EQ(Resources_String(45428) + QStringLiteral("=2048 Bits"), fields[7]);
    // The tree holds the certificate alone; its issuer, the intermediate, is not among the entries
    // this fixture stores.
    EXPECT_EQ(QStringList{QStringLiteral("srv.example")}, tree);
}

// In the client list, View shows a certificate that came with its private
// key under the key's nickname in the detail dialog's tree; one stored
// without a key goes by its display name, whatever its label.
TEST_F(CertDialogsTest, ViewNamesAKeyedCertificateByItsKeysNickname)
{
    AddToStore(host.get(), Files().Bytes("client.der"), CERT_CLASS_OWN, CERT_PURPOSE_CLIENT, "my client",
               Files().Bytes("client.key"));
    AddToStore(host.get(), Files().Bytes("srv.der"), CERT_CLASS_OWN, CERT_PURPOSE_CLIENT, "no key here");
    CertList *list = nullptr;
    ASSERT_EQ(0, Engine_ListCertificates(host->Engine(), &list));
    QStringList trees;
    answerer.Then([&](QDialog *d) {
        auto *m = static_cast<CCertificateManager *>(d);
        for (int row = 0; row < m->List()->RowCount(); row++) {
            // One answer is queued for each row, just before that row is viewed, so the answers
            // and the detail dialogs stay in step.
            answerer.Then([&](QDialog *detail) {
                auto *t = qobject_cast<QTreeWidget *>(Kit_Item(detail, IDC_CERT_CHAIN_TREE));
                ASSERT_TRUE(t);
                QStringList labels;
                for (QTreeWidgetItemIterator it(t); *it; ++it)
                    labels << (*it)->text(0);
                trees << labels.join(u'/');
                Click(detail, KIT_IDOK);
            });
            SelectRow(m->List(), row);
            Kit_ItemAs<QAbstractButton>(m, IDC_CERT_VIEW)->click();
        }
        Click(d, KIT_IDOK);
    });
    CCertificateManager manager(list, CERT_CLASS_OWN);
    manager.DoModal();
    CertList_Free(list);
    CertStore_Close(&host->Engine()->cert_store);
    // Sorted because the order of the rows is not what this test is about.
    trees.sort();
    EXPECT_EQ((QStringList{"my client", "srv.example"}), trees);
}

TEST_F(CertDialogsTest, TheSecurityPageEditsTheProtocolBitsAndOpensTheLists)
{
    // The toggles act as exclusive or on the mask: 6 with bit 0 switched gives 7, and 7 with the
    // two upper bits switched off gives 1. Empty toggle lists check that OK alone keeps the value.
    struct Case {
        int before;
        std::vector<int> toggle;
        int after;
    } cases[] = {{0, {}, 0}, {6, {}, 6}, {6, {IDC_SSL_BIT0}, 7}, {7, {IDC_SSL_BIT1, IDC_SSL_BIT2}, 1},
                 {0, {IDC_SSL_BIT2}, 4}, {0, {IDC_SSL_BIT1}, 2}};
    for (const Case &c : cases) {
        pref.SSLVersion = c.before;
        std::vector<bool> shown;
        answerer.Then([&](QDialog *d) {
            // The boxes are read before any is clicked, so shown reflects the stored value and not
            // the changed one.
            for (int id : {IDC_SSL_BIT0, IDC_SSL_BIT1, IDC_SSL_BIT2})
                shown.push_back(Kit_ItemAs<QAbstractButton>(d, id)->isChecked());
            for (int id : c.toggle)
                Kit_ItemAs<QAbstractButton>(d, id)->click();
            Click(d, KIT_IDOK);
        });
        ShowSecurityPage(&pref);
        EXPECT_EQ(c.after, pref.SSLVersion) << c.before;
        // Each box shows its own bit: none ticked for the default.
        EXPECT_EQ((std::vector<bool>{(c.before & 1) != 0, (c.before & 2) != 0, (c.before & 4) != 0}), shown)
            << c.before;
    }
    // The page names the protocol of the page shown.
    const struct {
        uint32_t protocol;
        const char *text;
    } protocols[] = {{0x0303, "This page: TLS 1.2"},
                     {0x0302, "This page: TLS 1.1"},
                     {0x0301, "This page: TLS 1.0"},
                     {0x0300, "This page: SSL 3.0"},
                     {0x0200, "This page: SSL 2.0"},
                     {SECURITY_PAGE_NOT_SECURE, "This page: not over a secure connection"},
                     {SECURITY_PROTOCOL_UNKNOWN, "This page: secure, protocol not known"},
                     {0x0304, "This page: secure, protocol not known"},
                     {0x0002, "This page: secure, protocol not known"}};
    for (const auto &p : protocols) {
        QString text;
        answerer.Then([&](QDialog *d) {
            text = Kit_ItemAs<QLabel>(d, IDC_SECURITY_PROTOCOL)->text();
            Click(d, KIT_IDCANCEL);
        });
        ShowSecurityPage(&pref, p.protocol);
        EXPECT_EQ(QString::fromLatin1(p.text), text) << p.protocol;
    }
    // Cancel keeps the value; each class button opens its list.
    pref.SSLVersion = 6;
    QStringList captions;
    answerer.Then([&](QDialog *d) {
        Kit_ItemAs<QAbstractButton>(d, IDC_SSL_BIT0)->click();
        for (int id : {IDC_LIST_ROOT, IDC_LIST_CA, IDC_LIST_SERVER, IDC_LIST_CLIENT, IDC_SECURITY_IMPORT}) {
            // The inner dialogs are rejected, not accepted, as just their captions matter, and the
            // security page stays open for the next button.
            answerer.Then([&](QDialog *list) {
                captions << list->windowTitle();
                list->reject();
            });
            Kit_ItemAs<QAbstractButton>(d, id)->click();
        }
        Click(d, KIT_IDCANCEL);
    });
    ShowSecurityPage(&pref);
    EXPECT_EQ(6, pref.SSLVersion);
    EXPECT_EQ((QStringList{"Root CA Certificates", "CA Cert Certificates", "Server Certificates",
                           "Client Certificates", "Certificate import"}),
              captions);
}

// The engine host's question: the choice dialog, once per server.
TEST_F(CertDialogsTest, ClientCertificateIsAskedOncePerServer)
{
    // The platform is what turns the engine's question into a dialog; the host is given it for
    // this test and it is taken away again at the end.
    CFeaturePlatform platform(&CConnectionManager::Instance());
    host->SetPlatform(&platform);
    CertListSet *set = CertListSet_New();
    ASSERT_TRUE(set);
    // Adds one candidate made of a list with a single certificate. The sink answers with the
    // candidate's index in the set, so the order of the add calls fixes the expected numbers.
    auto add = [&](const char *file) {
        QByteArray der = Files().Bytes(file);
        CertList *list = CertList_New(CERT_LIST_CLIENT);
        ASSERT_GE(CertList_AddDer(list, (const uint8_t *)der.constData(), (int32_t)der.size(), 0), 0);
        CertListSetEntry entry = {0, list};
        ASSERT_GE(CertListSet_Add(set, &entry), 0);
    };
    add("client.der");
    QStringList rows;
    // A negative row means refuse. The row is copied into the action, while rows is written by
    // reference for the checks that follow.
    auto choose = [&](int row) {
        return [&, row](QDialog *d) {
            CQVListCtrl *list = ListOf(d, IDC_CERT_CHOICE_LIST);
            ASSERT_TRUE(list);
            rows = Column(list, 0);
            EXPECT_EQ(1, (int)list->selectedItems().size()) << "the first row starts selected";
            if (row < 0) {
                Click(d, KIT_IDCANCEL);
                return;
            }
            SelectRow(list, row);
            Click(d, KIT_IDOK);
        };
    };
    CBrowserHostSink *sink = host->Sink();
    // One candidate: asked the first time only.
    answerer.Then(choose(0));
    EXPECT_EQ(0, sink->ChooseClientCertificate(set, "a.example:443"));
    EXPECT_EQ(QStringList{QStringLiteral("Client One")}, rows);
    // The number of dialogs so far; comparing with it later proves that a repeated question was
    // answered from memory.
    int shown = answerer.shown;
    EXPECT_EQ(0, sink->ChooseClientCertificate(set, "a.example:443"));
    EXPECT_EQ(shown, answerer.shown) << "asked again";
    // Another server (another port too) asks; its refusal is kept as well.
    answerer.Then(choose(-1));
    // The port is part of the server's name, so 8443 is asked separately from 443. The second call
    // must return the same refusal without a dialog.
    EXPECT_EQ(-1, sink->ChooseClientCertificate(set, "a.example:8443"));
    EXPECT_EQ(-1, sink->ChooseClientCertificate(set, "a.example:8443"));
    EXPECT_EQ(shown + 1, answerer.shown);
    // Two candidates: the rows, the chosen one; kept though the order changes.
    add("srv.der");
    answerer.Then(choose(1));
    EXPECT_EQ(1, sink->ChooseClientCertificate(set, "b.example:443"));
    EXPECT_EQ((QStringList{"Client One", "srv.example"}), rows);
    EXPECT_EQ(1, sink->ChooseClientCertificate(set, "b.example:443"));
    // The answer for the first server still stands after the set has grown by a second candidate.
    EXPECT_EQ(0, sink->ChooseClientCertificate(set, "a.example:443"));
    // Two dialogs since the count was taken: the refusal for port 8443 and the choice for
    // b.example.
    EXPECT_EQ(shown + 2, answerer.shown);
    // View shows the chosen chain in the detail dialog.
    QStringList tree;
    answerer.Then([&](QDialog *d) {
        SelectRow(ListOf(d, IDC_CERT_CHOICE_LIST), 1);
        answerer.Then([&](QDialog *detail) {
            auto *t = qobject_cast<QTreeWidget *>(Kit_Item(detail, IDC_CERT_CHAIN_TREE));
            for (QTreeWidgetItemIterator it(t); *it; ++it)
                tree << (*it)->text(0);
            Click(detail, KIT_IDOK);
        });
        Kit_ItemAs<QAbstractButton>(d, IDC_CERT_CHOICE_VIEW)->click();
        Click(d, KIT_IDOK);
    });
    // A server name not used before, since a remembered answer would skip the dialog and leave
    // both queued actions unused.
    EXPECT_EQ(1, sink->ChooseClientCertificate(set, "c.example:443"));
    EXPECT_EQ(QStringList{QStringLiteral("srv.example")}, tree);
    CertListSet_Free(set);
    // The platform is a local object that goes before the host does, so the host has to let go of
    // it here.
    host->SetPlatform(nullptr);
}

namespace {

// Follows whether a window is blocked by a modal one.
class BlockWatch : public QObject {
public:
    bool blocked = false;

protected:
    // Returns false in every case, so the window still handles each event itself and the watch
    // does not alter what it observes.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowBlocked)
            blocked = true;
        else if (event->type() == QEvent::WindowUnblocked)
            blocked = false;
        return false;
    }
};

}  // namespace

// The engine host's question with two candidates: the choice list is modal
// to the main window only; another window of the program keeps its input.
TEST_F(CertDialogsTest, TheChoiceListBlocksTheMainWindowOnly)
{
    CFeaturePlatform platform(&CConnectionManager::Instance());
    host->SetPlatform(&platform);
    CertListSet *set = CertListSet_New();
    ASSERT_TRUE(set);
    for (const char *file : {"client.der", "srv.der"}) {
        QByteArray der = Files().Bytes(file);
        CertList *list = CertList_New(CERT_LIST_CLIENT);
        ASSERT_GE(CertList_AddDer(list, (const uint8_t *)der.constData(), (int32_t)der.size(), 0), 0);
        CertListSetEntry entry = {0, list};
        ASSERT_GE(CertListSet_Add(set, &entry), 0);
    }
    QWidget main, other;
    main.show();
    other.show();
    // A window has its handle only once its native window has been created, which show() brings
    // about; the event filters below need that handle.
    ASSERT_TRUE(main.windowHandle() && other.windowHandle());
    BlockWatch main_watch, other_watch;
    main.windowHandle()->installEventFilter(&main_watch);
    other.windowHandle()->installEventFilter(&other_watch);
    Kit_SetMainWindow(&main, false);
    // Both start with the value that fails the test, so a handler that never runs cannot pass for
    // a success.
    bool main_blocked = false, other_blocked = true;
    answerer.Then([&](QDialog *d) {
        // Copied while the list is open, because the watch is expected to be back at false once
        // the list has closed.
        main_blocked = main_watch.blocked;
        other_blocked = other_watch.blocked;
        SelectRow(ListOf(d, IDC_CERT_CHOICE_LIST), 1);
        Click(d, KIT_IDOK);
    });
    EXPECT_EQ(1, host->Sink()->ChooseClientCertificate(set, "d.example:443"));
    // Withdrawn before the local widget is destroyed, so that later dialogs are not given a parent
    // that is gone.
    Kit_SetMainWindow(nullptr, false);
    EXPECT_TRUE(main_blocked) << "the main window takes input under the list";
    EXPECT_FALSE(other_blocked) << "the list blocks the whole program";
    EXPECT_FALSE(main_watch.blocked) << "the main window stays blocked";
    CertListSet_Free(set);
    host->SetPlatform(nullptr);
}

// The list of three server certificates on a 240 x 320 screen against its
// reviewed picture (ImageMagick's compare counts the differing pixels;
// QV_STORE_PICTURES=1 stores the picture instead).
TEST_F(CertDialogsTest, ThreeEntriesLookAsReviewedAt240x320)
{
    Resources_SetScreen({96, 240, 320});
    for (const char *file : {"srv.der", "client.der", "mail.der"})
        AddToStore(host.get(), Files().Bytes(file), CERT_CLASS_OTHER, 0);
    CertList *list = nullptr;
    ASSERT_EQ(0, Engine_ListCertificates(host->Engine(), &list));
    QImage picture;
    answerer.Then([&](QDialog *d) {
        auto *m = static_cast<CCertificateManager *>(d);
        EXPECT_EQ(3, m->List()->RowCount());
        // Selects the middle row, so the picture also covers how a selected entry looks between
        // two that are not.
        m->List()->setCurrentItem(m->List()->topLevelItem(1));
        // Taken inside the handler, while the dialog is laid out and open and before OK closes it.
        picture = d->grab().toImage();
        Click(d, KIT_IDOK);
    });
    CCertificateManager manager(list, CERT_CLASS_OTHER);
    manager.DoModal();
    CertList_Free(list);
    CertStore_Close(&host->Engine()->cert_store);
    // Put back before the first check on the picture, so a failure there does not leave the small
    // screen set for later tests.
    Resources_SetScreen({0, 0, 0});
    ASSERT_FALSE(picture.isNull());
    const std::string stored = TestPaths_Source() + "/tests/data/dialogs/certificate-list-240x320.png";
    if (qEnvironmentVariableIntValue("QV_STORE_PICTURES")) {
        ASSERT_TRUE(picture.save(QString::fromStdString(stored)));
        // Nothing is compared in this mode; the picture just stored becomes the reference for
        // later runs.
        return;
    }
    const std::string shot = home.path().toStdString() + "/list.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(shot)));
    int status = -1;
    // compare writes the count to its error output, which is why that is joined to the normal
    // output; null: discards the difference image. The 10% fuzz lets nearly equal colours count as
    // the same.
    std::string out =
        CommandOutput("compare -metric AE -fuzz 10% " + ShellQuote(shot) + " " + ShellQuote(stored) + " null: 2>&1", &status);
    // compare ends with 0 for similar pictures and 1 for differing ones, and both come with a
    // count; any other status means that it could not compare them at all.
    ASSERT_TRUE(status == 0 || status == 1) << "compare failed: " << out;
    char *end = nullptr;
    long differing = std::strtol(out.c_str(), &end, 10);
    // strtol leaves end at the start when it finds no number. Without this check, such output
    // would be read as 0 differing pixels.
    ASSERT_NE(out.c_str(), end) << out;
    // Up to 40 differing pixels are accepted, so 40 passes and 41 fails.
    EXPECT_LE(differing, 40) << out;
}
