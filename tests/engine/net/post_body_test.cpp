// post_body_test.cpp: request bodies, their encoders and the reader.
//
// Python is the oracle: urllib.parse.urlencode for form encoding and the
// email package for multipart bodies (tests/data/post/oracle.py). Every
// body is also read the way the HTTP stream reads it (odd-sized takes,
// waiting bytes moved to the buffer's start) and checked against its
// measured length and its serialised form.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/host_random.h"
#include "engine/base/random.h"
#include "engine/net/post_body.h"
#include "support/net_host.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"
#include "support/hex.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// A list of pairs and not a map, because fields keep their order and names may repeat or be empty.
typedef std::vector<std::pair<std::string, std::string>> Fields;

// The arguments go into the command line as they are, so a caller quotes what the shell would
// expand, as the urlencode test does with its asterisk. The answer is one string for each line
// printed.
std::vector<std::string> RunPython(const std::string &arguments)
{
    std::string command = "python3 " + TestPaths_Source() + "/tests/data/post/oracle.py " + arguments;
    return CommandLines(command);
}

std::vector<std::string> Split(const std::string &line, char separator)
{
    // Starts with one empty piece, so there is one piece more than there are separators: "a", tab,
    // tab, "b" gives "a", "" and "b". An empty column, such as an empty file name, thus keeps its
    // place.
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == separator)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// One part as Python's email parser read it.
struct ParsedPart {
    std::string name, file_name, type, sha256, hex;
    long length;
};

// Every test runs on the simulated file calls of NetHost, which can be told to fail, and ends with
// checks for files left open and for a damaged heap.
class PostBodyTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
    }
    void TearDown() override
    {
        // The count of open files has to be read before NetHost stops, and the heap checked before
        // the base class takes the engine down.
        EXPECT_EQ(0, NetHost_OpenFiles()) << "a file was left open";
        NetHost_Stop();
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }

    std::string TempPath(const std::string &name) { return TestHost_TempDir() + "/" + name; }

    std::string WriteFile(const std::string &name, const std::string &bytes)
    {
        std::string path = TempPath(name);
        // The temporary stream closes with this statement, so a test may measure, truncate or send
        // the file straight away.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Builds a body from fields only; the caller releases it. The checks are EXPECTs because an
    // ASSERT cannot be used in a function that returns a value.
    HeapHandle FieldBody(uint32_t kind, const Fields &fields)
    {
        HeapHandle body = PostBody_Create(POST_BODY_ITEMS, kind);
        EXPECT_NE(nullptr, body);
        for (const auto &[name, value] : fields)
            EXPECT_EQ(0, PostBody_AddField(body, name.data(), (int32_t)name.size(), value.data(),
                                           (int32_t)value.size()));
        return body;
    }

    // Hands every text over with its length, so a NUL inside a path reaches PostBody_AddFile
    // instead of ending the string early. The status is returned unchecked, as some tests want the
    // refusal.
    int AddFile(HeapHandle body, const std::string &name, const std::string &file_name,
                const std::string &type, const std::string &path)
    {
        return PostBody_AddFile(body, name.data(), (int32_t)name.size(), file_name.data(),
                                (int32_t)file_name.size(), type.data(), (int32_t)type.size(),
                                path.data(), (int32_t)path.size());
    }

    // Only for readers that have a boundary; Encode looks at the handle first, since other kinds
    // of body leave it null.
    static std::string Boundary(const PostBodyReader *reader)
    {
        std::string text((const char *)Heap_Lock(reader->boundary));
        Heap_Unlock(reader->boundary);
        return text;
    }

    // Reads the reader dry as the HTTP stream does: takes 1..take bytes at a
    // time, and moves the bytes still waiting to the buffer's start when no
    // more of them wait than were just taken. The bytes, and in *status the
    // fill result that ended it (0 when the body completed).
    static std::string Drain(PostBodyReader *reader, int *status, int take = 997,
                             const std::function<void(const std::string &)> &sink = nullptr)
    {
        std::string out;
        unsigned turn = 0;
        for (;;) {
            *status = PostBodyReader_Fill(reader);
            // The waiting bytes are those from read_offset on, and they must end within the buffer
            // after every fill.
            EXPECT_LE(reader->read_offset + reader->waiting, POST_BODY_BUFFER_SIZE);
            if (*status != 0 && *status != -2)
                break;
            // Nothing waiting after a 0 is the regular end. Nothing waiting after a -2 would
            // repeat for good, so it is reported and the loop left.
            if (reader->waiting == 0) {
                EXPECT_EQ(0, *status) << "a fill made no room and reported more";
                break;
            }
            // Walks through uneven sizes that are the same in every run. With take 997 the first
            // three are 1, 941 and 884; with take 3 they are 1, 3 and 2. What is waiting sets the
            // upper limit.
            int32_t n = std::min<int32_t>(reader->waiting, 1 + (int32_t)(turn++ * 7919u % (unsigned)take));
            std::string piece((const char *)reader->buffer + reader->read_offset, (size_t)n);
            if (sink)
                sink(piece);
            else
                out += piece;
            reader->read_offset += n;
            reader->waiting -= n;
            // Otherwise the bytes stay where they are and the next fill has to cope with a buffer
            // that starts part-way. When nothing is left, read_offset is not reset here either, so
            // the reader must find its room again by itself.
            if (reader->waiting > 0 && reader->waiting <= n) {
                // read_offset is at least n here and no more than n bytes wait, so source and
                // target do not overlap.
                std::memmove(reader->buffer, reader->buffer + reader->read_offset, (size_t)reader->waiting);
                reader->read_offset = 0;
            }
        }
        return out;
    }

    // The body's encoded form. Checks on the way that a measured reader, an
    // unmeasured reader drained in odd pieces and PostBody_Serialize agree,
    // that measuring twice gives the same length and does not disturb the
    // fill after it. Multipart boundaries differ per reader, so they are
    // replaced by "BOUNDARY" before comparing; the first reader's goes to
    // *boundary_out.
    std::string Encode(HeapHandle body, std::string *boundary_out = nullptr)
    {
        // The first reader is measured twice and then drained; its bytes and boundary are the ones
        // handed back, so a caller can look for that boundary in the text.
        PostBodyReader *reader = PostBodyReader_Create(body);
        EXPECT_NE(nullptr, reader);
        if (!reader)
            return "";
        int32_t length = PostBodyReader_Measure(reader);
        EXPECT_EQ(length, PostBodyReader_Measure(reader));
        int status;
        std::string bytes = Drain(reader, &status);
        EXPECT_EQ(0, status);
        // The measured length is what a sender would announce, so it must equal the bytes
        // delivered exactly.
        EXPECT_EQ((size_t)length, bytes.size());
        std::string boundary = reader->boundary ? Boundary(reader) : "";
        PostBodyReader_Free(reader);

        // A fresh reader that was not measured, drained 1 to 3 bytes at a time, so that almost
        // every fill meets a buffer with bytes still waiting.
        reader = PostBodyReader_Create(body);
        std::string again = Drain(reader, &status, 3);
        EXPECT_EQ(0, status);
        std::string boundary2 = reader->boundary ? Boundary(reader) : "";
        PostBodyReader_Free(reader);
        EXPECT_EQ(Normalize(bytes, boundary), Normalize(again, boundary2));

        HeapHandle whole = nullptr;
        int32_t whole_length = -1;
        EXPECT_EQ(0, PostBody_Serialize(body, &whole, &whole_length));
        std::string serialized((const char *)Heap_Lock(whole), (size_t)whole_length);
        Heap_Unlock(whole);
        // The serialised block belongs to the caller.
        Heap_FreeHandleAndBlock(whole);
        // The serialised text has a boundary of its own, which is taken from its first line. That
        // is done for multipart only, since another body might happen to begin with two dashes.
        EXPECT_EQ(Normalize(bytes, boundary), Normalize(serialized, boundary.empty() ? "" : SerializedBoundary(serialized)));
        if (boundary_out)
            *boundary_out = boundary;
        return bytes;
    }

    // A serialised multipart body's boundary: its first line without "--".
    static std::string SerializedBoundary(const std::string &text)
    {
        // Without the leading dashes there is no delimiter line, and Normalize then leaves the
        // text as it is.
        if (text.rfind("--", 0) != 0)
            return "";
        // For "--abc" and CR LF the line break is found at 5, and 5 - 2 = 3 characters from
        // position 2 on are "abc".
        return text.substr(2, text.find("\r\n") - 2);
    }

    static std::string Normalize(std::string text, const std::string &boundary)
    {
        if (boundary.empty())
            return text;
        // Searches from the start again after each replacement. The boundary must therefore not
        // occur within the word "BOUNDARY", or the loop would not end; this is why the raw body
        // whose boundary is "B" is not passed to Encode.
        for (size_t at; (at = text.find(boundary)) != std::string::npos;)
            text.replace(at, boundary.size(), "BOUNDARY");
        return text;
    }

    std::vector<ParsedPart> ParseMultipart(const std::string &body, const std::string &boundary,
                                           int *defects)
    {
        // Python gets the body as a file and the boundary as an argument, and answers with one
        // line for each part and a line counting the defects.
        std::string path = WriteFile("multipart.bin", body);
        std::vector<ParsedPart> parts;
        *defects = -1;
        for (const std::string &line : RunPython("multipart " + path + " " + boundary)) {
            // The count follows the 8 characters of "DEFECTS ". If the line never comes, *defects
            // keeps its -1 and the caller's check for 0 fails.
            if (line.rfind("DEFECTS ", 0) == 0) {
                *defects = std::stoi(line.substr(8));
                continue;
            }
            std::vector<std::string> f = Split(line, '\t');
            EXPECT_EQ(6u, f.size()) << line;
            // A line with another number of columns has already failed the check above and is left
            // out, so that no missing column is read. The length is the fourth column but the last
            // member.
            if (f.size() == 6)
                parts.push_back({f[0], f[1], f[2], f[4], f[5], std::stol(f[3])});
        }
        return parts;
    }
};

// ---------------------------------------------------------------- urlencoded and plain text

// Python's urlencode (quote_plus) is the oracle; where our encoding differs,
// the test adapts the question or the answer. The differences:
//   1. "*" is left as it is (Python writes %2A): asked with safe="*".
//   2. "~" is escaped as %7E (Python leaves it): Python's "~" replaced.
//   3. CR LF, a lone CR and a lone LF all become %0D%0A: the fields are
//      handed to Python with every line break made CR LF.
TEST_F(PostBodyTest, UrlencodedMatchesPython)
{
    // All 256 byte values, NUL included. LF (10) and CR (13) are not neighbours here, so each is a
    // lone break and becomes a full CR LF.
    std::string every_byte;
    for (int c = 0; c < 256; c++)
        every_byte += (char)c;
    // The second form mixes all kinds of break: after "four" come CR LF, CR LF, LF and CR, which
    // make four breaks. The last form has no fields at all.
    std::vector<Fields> forms = {
        {{"a", "x y"}, {"b", "1&2"}},
        {{"text", "one\r\ntwo\nthree\rfour\r\n\r\n\n\r"}, {"end", "\r"}, {"\n", "\r\n"}},
        {{every_byte, every_byte}},
        {{"", ""}, {"", "v"}, {"n", ""}},
        {{"q", "caf\xC3\xA9 & cr\xC3\xA8me=100%+~*"}, {"_-.*", "AZaz09"}},
        {},
    };
    std::vector<std::string> ours;
    for (const Fields &form : forms) {
        HeapHandle body = FieldBody(POST_KIND_URLENCODED, form);
        ours.push_back(Encode(body));
        PostBody_Release(body);
    }
    // One form a line; every text is "x" and its hex, so that empty texts show.
    std::string path = TempPath("urlencode.txt");
    {
        // The inner block closes the file before Python is started on it.
        std::ofstream out(path);
        for (const Fields &form : forms) {
            std::string line;
            for (const auto &[name, value] : form)
                for (const std::string *text : {&name, &value}) {
                    std::string crlf;
                    for (size_t i = 0; i < text->size(); i++) {
                        char c = (*text)[i];
                        if (c == '\r' || c == '\n') {
                            crlf += "\r\n";
                            // Steps over the LF of a CR LF pair, so the pair counts as one break.
                            // LF followed by CR is not a pair and gives two.
                            i += c == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n';
                        } else {
                            crlf += c;
                        }
                    }
                    // An empty text is written as a bare "x"; without it the columns of a name and
                    // its value could not be told apart.
                    line += " x" + HexOf(crlf);
                }
            out << line << "\n";
        }
    }
    std::vector<std::string> answers = RunPython("urlencode " + path + " '*'");
    // The form without fields is an empty line and must be answered too. The loop below indexes
    // the answers by form, so a wrong count has to stop the test here.
    ASSERT_EQ(forms.size(), answers.size()) << "Python did not answer";
    for (size_t i = 0; i < forms.size(); i++) {
        std::string expected;
        // Applies difference 2 from above: each "~" in Python's answer becomes %7E.
        for (char c : answers[i])
            expected += c == '~' ? std::string("%7E") : std::string(1, c);
        EXPECT_EQ(expected, ours[i]) << "form " << i;
    }
    // Fixed texts beside the oracle, so that a mistake in adapting the question or the answer
    // cannot hide one in the encoder.
    EXPECT_EQ("a=x+y&b=1%262", ours[0]);
    EXPECT_EQ("text=one%0D%0Atwo%0D%0Athree%0D%0Afour%0D%0A%0D%0A%0D%0A%0D%0A&end=%0D%0A&%0D%0A=%0D%0A",
              ours[1]);
    EXPECT_EQ("", ours.back());
}

TEST_F(PostBodyTest, PlainTextKeepsBytesAndEndsEveryLine)
{
    // The third field has no name and a value holding a line break and "=". Nothing is escaped, so
    // it is written as "=", then the value's break and "=", then the break that ends every field.
    HeapHandle body = FieldBody(POST_KIND_PLAIN, {{"a", "x y"}, {"b", "1&2"}, {"", "\r\n="}});
    EXPECT_EQ("a=x y\r\nb=1&2\r\n=\r\n=\r\n", Encode(body));
    PostBody_Release(body);
    body = FieldBody(POST_KIND_PLAIN, {});
    EXPECT_EQ("", Encode(body));
    PostBody_Release(body);
}

// ---------------------------------------------------------------- multipart

TEST_F(PostBodyTest, MultipartTextIsExact)
{
    HeapHandle body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
    ASSERT_EQ(0, PostBody_AddField(body, "a", 1, "x y", 3));
    // The file is added with an empty type, which must come out as application/octet-stream.
    std::string path = WriteFile("f.txt", "hello");
    ASSERT_EQ(0, AddFile(body, "f", "f.txt", "", path));
    std::string boundary;
    std::string text = Encode(body, &boundary);
    // Each part begins with two dashes and the boundary, and the closing delimiter has two more
    // after it. The break before a delimiter belongs to the delimiter, not to the content.
    EXPECT_EQ("--" + boundary + "\r\n"
              "Content-Disposition: form-data; name=\"a\"\r\n\r\nx y\r\n"
              "--" + boundary + "\r\n"
              "Content-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\nhello\r\n"
              "--" + boundary + "--\r\n",
              text);
    PostBody_Release(body);

    body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
    EXPECT_EQ("", Encode(body)) << "a body without items has no delimiter either";
    PostBody_Release(body);
}

TEST_F(PostBodyTest, MultipartIsReadBackByPython)
{
    // 37 is odd, so every byte value turns up within 256 steps. At 3000 bytes the file is also
    // longer than two fills of the 1460-byte buffer.
    std::string binary;
    for (int i = 0; i < 3000; i++)
        binary += (char)(i * 37 + 11);
    // Has both kinds of line break and a line that begins with two dashes, none of which may be
    // changed or taken for a delimiter.
    std::string page = "line one\r\nline two\n--not a boundary\r\n";
    HeapHandle body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
    ASSERT_EQ(0, PostBody_AddField(body, "title", 5, "caf\xC3\xA9", 5));
    ASSERT_EQ(0, PostBody_AddField(body, "empty", 5, "", 0));
    ASSERT_EQ(0, AddFile(body, "doc", "page.html", "text/html", WriteFile("page.html", page)));
    ASSERT_EQ(0, AddFile(body, "blob", "blob.bin", "", WriteFile("blob.bin", binary)));
    ASSERT_EQ(0, AddFile(body, "none", "", "", ""));   // a file input with nothing chosen
    ASSERT_EQ(0, AddFile(body, "nothing", "empty.txt", "text/plain", WriteFile("empty.txt", "")));
    ASSERT_EQ(0, PostBody_AddField(body, "text", 4, page.data(), (int32_t)page.size()));
    std::string boundary;
    std::string text = Encode(body, &boundary);
    PostBody_Release(body);

    int defects;
    std::vector<ParsedPart> parts = ParseMultipart(text, boundary, &defects);
    EXPECT_EQ(0, defects);
    // Fields have "-" as their file name since they have none, and Python gives them text/plain by
    // default. The file input with nothing chosen still makes a part, with an empty file name and
    // no content.
    struct Expected {
        const char *name, *file_name, *type;
        std::string content;
    } expected[] = {
        {"title", "-", "text/plain", "caf\xC3\xA9"},
        {"empty", "-", "text/plain", ""},
        {"doc", "page.html", "text/html", page},
        {"blob", "blob.bin", "application/octet-stream", binary},
        {"none", "", "application/octet-stream", ""},
        {"nothing", "empty.txt", "text/plain", ""},
        {"text", "-", "text/plain", page},
    };
    // The loop uses one index for both lists, so their sizes must agree first.
    ASSERT_EQ(std::size(expected), parts.size());
    for (size_t i = 0; i < parts.size(); i++) {
        EXPECT_EQ(expected[i].name, parts[i].name) << i;
        EXPECT_EQ(expected[i].file_name, parts[i].file_name) << i;
        EXPECT_EQ(expected[i].type, parts[i].type) << i;
        EXPECT_EQ(HexOf(expected[i].content), parts[i].hex) << i;
    }
}

// Quotes, CR and LF in names and file names are escaped, so a name can
// neither end its quotes nor add header lines or parts.
TEST_F(PostBodyTest, MultipartEscapesNamesAndFileNames)
{
    HeapHandle body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
    // If it were written as it is, this name would close its quotes, add a header line of its own
    // and end the headers early.
    std::string sneaky = "x\"\r\nContent-Type: text/evil\r\n\r\nboo";
    ASSERT_EQ(0, PostBody_AddField(body, sneaky.data(), (int32_t)sneaky.size(), "v", 1));
    ASSERT_EQ(0, AddFile(body, "a\"b\rc\nd", "x\"y\n.txt\r\n--", "", WriteFile("q.txt", "Q")));
    std::string boundary;
    std::string text = Encode(body, &boundary);
    PostBody_Release(body);
    EXPECT_NE(std::string::npos,
              text.find("name=\"x%22%0D%0AContent-Type: text/evil%0D%0A%0D%0Aboo\"\r\n\r\nv\r\n"));
    // In names a lone CR becomes %0D and a lone LF %0A, each by itself, unlike form encoding,
    // where both turn into %0D%0A.
    EXPECT_NE(std::string::npos, text.find("name=\"a%22b%0Dc%0Ad\"; filename=\"x%22y%0A.txt%0D%0A--\"\r\n"));

    int defects;
    std::vector<ParsedPart> parts = ParseMultipart(text, boundary, &defects);
    EXPECT_EQ(0, defects);
    // Exactly two parts: the text in the names has opened no further one.
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ("x%22%0D%0AContent-Type: text/evil%0D%0A%0D%0Aboo", parts[0].name);
    EXPECT_EQ("text/plain", parts[0].type);
    EXPECT_EQ(HexOf("v"), parts[0].hex);
    EXPECT_EQ("a%22b%0Dc%0Ad", parts[1].name);
    EXPECT_EQ("x%22y%0A.txt%0D%0A--", parts[1].file_name);
    EXPECT_EQ(HexOf("Q"), parts[1].hex);
}

// The boundary comes from the host's secret source, never from the
// engine's repeatable sequence; without that source no reader is made.
TEST_F(PostBodyTest, BoundaryComesFromSecretRandomness)
{
    HeapHandle body = FieldBody(POST_KIND_MULTIPART, {{"a", "b"}});
    // A copy of the whole generator state. Making two readers must leave it byte for byte the
    // same, since a single draw from the engine's sequence would change it.
    RandomState before = RandomGlobal;
    PostBodyReader *one = PostBodyReader_Create(body);
    PostBodyReader *two = PostBodyReader_Create(body);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(0, std::memcmp(&before, &RandomGlobal, sizeof before)) << "Random_Next was drawn";
    std::string a = Boundary(one), b = Boundary(two);
    EXPECT_EQ(42u, a.size());
    // Letters and digits only, so the boundary needs no quoting and cannot contain a line break.
    EXPECT_EQ(std::string::npos,
              a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    EXPECT_NE(a, b);
    PostBodyReader_Free(one);
    PostBodyReader_Free(two);

    // The services are global, so they are put back below. Only EXPECTs stand in between, which do
    // not leave the test, so a failure here cannot carry the broken source into later tests.
    HostRandom saved = HostRandomServices;
    HostRandomServices.fill = [](void *, void *, size_t) { return -1; };
    EXPECT_EQ(nullptr, PostBodyReader_Create(body));
    HeapHandle whole = nullptr;
    int32_t length;
    // No reader could be made, so serialising fails as well, with -1, and leaves the result handle
    // null.
    EXPECT_EQ(-1, PostBody_Serialize(body, &whole, &length));
    EXPECT_EQ(nullptr, whole);
    HostRandomServices = saved;

    HeapHandle form = FieldBody(POST_KIND_URLENCODED, {{"a", "b"}});
    PostBodyReader *plain = PostBodyReader_Create(form);
    EXPECT_EQ(nullptr, plain->boundary) << "only multipart bodies have a boundary";
    PostBodyReader_Free(plain);
    PostBody_Release(form);
    PostBody_Release(body);
}

// A 10 MB file streams through the 1460-byte buffer; the measured length is
// the body's length, and Python finds the file unchanged.
TEST_F(PostBodyTest, LargeFileStreamsWithItsContentLength)
{
    std::string big(10 << 20, '\0');
    // A simple generator in 32-bit arithmetic that wraps; the byte taken is bits 23 to 30. The
    // content is the same in every run but has no short pattern that could hide a block sent twice
    // or left out.
    uint32_t x = 12345;
    for (char &c : big) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 23);
    }
    std::string path = WriteFile("big.bin", big);
    big.clear();
    HeapHandle body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
    ASSERT_EQ(0, PostBody_AddField(body, "before", 6, "1", 1));
    ASSERT_EQ(0, AddFile(body, "upload", "big.bin", "application/x-test", path));
    ASSERT_EQ(0, PostBody_AddField(body, "after", 5, "2", 1));
    PostBodyReader *reader = PostBodyReader_Create(body);
    ASSERT_NE(nullptr, reader);
    int32_t content_length = PostBodyReader_Measure(reader);
    // The file alone is 10,485,760 bytes; the two fields, the headers and the delimiters come on
    // top.
    EXPECT_GT(content_length, 10 << 20);

    std::string out_path = TempPath("big.body");
    FILE *out = fopen(out_path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    int64_t sent = 0;
    int status;
    // The sink writes each piece to a file, so the body is not gathered in memory and Drain
    // returns an empty string.
    Drain(reader, &status, 1460, [&](const std::string &piece) {
        fwrite(piece.data(), 1, piece.size(), out);
        sent += (int64_t)piece.size();
    });
    fclose(out);
    EXPECT_EQ(0, status);
    EXPECT_EQ(content_length, sent);
    std::string boundary = Boundary(reader);
    PostBodyReader_Free(reader);
    PostBody_Release(body);

    std::vector<std::string> source = RunPython("sha256 " + path);
    ASSERT_EQ(1u, source.size());
    std::vector<std::string> facts = RunPython("multipart " + out_path + " " + boundary);
    // Three parts and the defect line, which comes last.
    ASSERT_EQ(4u, facts.size());
    EXPECT_EQ("DEFECTS 0", facts[3]);
    std::vector<std::string> file = Split(facts[1], '\t');
    ASSERT_EQ(6u, file.size());
    EXPECT_EQ("upload", file[0]);
    EXPECT_EQ("big.bin", file[1]);
    EXPECT_EQ("application/x-test", file[2]);
    // The oracle's sha256 answer is compared with the part's length and hash joined by a space, so
    // a right hash with a wrong length would fail too.
    EXPECT_EQ(source[0], file[3] + " " + file[4]);
    EXPECT_EQ("before", Split(facts[0], '\t')[0]);
    EXPECT_EQ("after", Split(facts[2], '\t')[0]);
}

// ---------------------------------------------------------------- files that fail

// A chosen file that cannot be read fails the body (never an empty part),
// for every way of reading it.
TEST_F(PostBodyTest, UnreadableFileFailsTheBody)
{
    std::string good = WriteFile("good.txt", std::string(5000, 'g'));
    // NETCALL_COUNT stands for no injected fault: in those cases the path itself is the trouble.
    // The others use a good file and make the host's open or read call fail.
    struct Case {
        uint32_t kind;
        std::string path;
        NetHostCall fault;
    } cases[] = {
        {POST_KIND_MULTIPART, TempPath("missing.txt"), NETCALL_COUNT},
        {POST_KIND_SINGLE, TempPath("missing.txt"), NETCALL_COUNT},
        {POST_KIND_MULTIPART, TestHost_TempDir(), NETCALL_COUNT},   // a folder
        {POST_KIND_MULTIPART, good, NETCALL_FILE_READ},
        {POST_KIND_SINGLE, good, NETCALL_FILE_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " kind " + std::to_string(c.kind));
        HeapHandle body = PostBody_Create(POST_BODY_ITEMS, c.kind);
        ASSERT_EQ(0, AddFile(body, "f", "f", "", c.path));
        // Makes the host call fail from its next use, until the -1 below switches the fault off.
        if (c.fault != NETCALL_COUNT)
            NetHost_FailCall(c.fault, 0);
        PostBodyReader *reader = PostBodyReader_Create(body);
        // Measuring already finds the failure, so a sender learns of it before it has announced a
        // length.
        EXPECT_EQ(-1, PostBodyReader_Measure(reader));
        int status;
        Drain(reader, &status);
        EXPECT_EQ(-1, status);
        // Draining again must not go on behind the failed file, or the body would go out with that
        // part missing.
        EXPECT_EQ(-1, PostBodyReader_Fill(reader)) << "the failure stays";
        PostBodyReader_Free(reader);
        HeapHandle whole = nullptr;
        int32_t length;
        // Serialising works through a fresh attempt at the file while the fault is still on, and
        // must leave no half-made result.
        EXPECT_EQ(-1, PostBody_Serialize(body, &whole, &length));
        EXPECT_EQ(nullptr, whole);
        // Has to name a real call even when no fault was set, hence the choice of the open call in
        // place of NETCALL_COUNT.
        NetHost_FailCall(c.fault == NETCALL_COUNT ? NETCALL_FILE_OPEN : c.fault, -1);
        PostBody_Release(body);
    }
}

// A file that grows or shrinks between measuring and sending fails the
// body before the sender has handed over the measured length.
TEST_F(PostBodyTest, FileChangedAfterMeasuringFailsBeforeTheLength)
{
    // The change of a single byte at 2 * 1460 = 2920 is the hard one: the measured end falls on
    // the end of a buffer, so the reader must look beyond a full buffer before it hands over the
    // last one.
    struct Case {
        uint32_t kind;
        size_t size;
        long change;   // bytes added (negative: removed) after measuring
    } cases[] = {
        {POST_KIND_MULTIPART, 5000, 10},
        {POST_KIND_MULTIPART, 5000, -10},
        {POST_KIND_SINGLE, 2 * POST_BODY_BUFFER_SIZE, 1},   // grows exactly at a buffer's end
        {POST_KIND_SINGLE, 2 * POST_BODY_BUFFER_SIZE, -1},
        {POST_KIND_SINGLE, 100, -100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.size) + " " + std::to_string(c.change));
        std::string path = WriteFile("changing.bin", std::string(c.size, 'c'));
        HeapHandle body = PostBody_Create(POST_BODY_ITEMS, c.kind);
        ASSERT_EQ(0, AddFile(body, "f", "f", "", path));
        PostBodyReader *reader = PostBodyReader_Create(body);
        int32_t length = PostBodyReader_Measure(reader);
        ASSERT_GT(length, 0);
        // truncate works in both directions: 5000 + 10 extends the file with zero bytes and 100 -
        // 100 leaves it empty.
        ASSERT_EQ(0, truncate(path.c_str(), (off_t)((long)c.size + c.change)));
        int status;
        std::string sent = Drain(reader, &status);
        EXPECT_EQ(-1, status);
        // Strictly fewer bytes than announced, so the receiver can tell that the request is
        // incomplete. Sending the full length and failing afterwards would pass for a good body.
        EXPECT_LT(sent.size(), (size_t)length);
        PostBodyReader_Free(reader);
        PostBody_Release(body);
    }
}

// A restart sends the same bytes again from the start, with the same
// boundary (the composed Content-Type line names it); a rewind also clears
// a failure.
TEST_F(PostBodyTest, RewindStartsOverWithTheSameBoundary)
{
    std::string path = WriteFile("r.bin", std::string(4000, 'r'));
    HeapHandle body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
    ASSERT_EQ(0, PostBody_AddField(body, "a", 1, "b", 1));
    ASSERT_EQ(0, AddFile(body, "f", "r.bin", "", path));
    PostBodyReader *reader = PostBodyReader_Create(body);
    int32_t length = PostBodyReader_Measure(reader);
    std::string boundary = Boundary(reader);
    int status;
    std::string first = Drain(reader, &status);
    ASSERT_EQ(0, status);
    ASSERT_EQ((size_t)length, first.size());

    PostBodyReader_Rewind(reader);
    // Two fills are at most 2920 bytes and the file has 4000, so the reader stands inside it.
    // Setting waiting to 0 plays a sender that has taken everything.
    for (int i = 0; i < 2; i++) {   // part-way, inside the file
        ASSERT_EQ(-2, PostBodyReader_Fill(reader));
        reader->waiting = 0;
    }
    // Shows that the file really is open at this point; otherwise the check after the rewind would
    // prove nothing.
    EXPECT_EQ(1, NetHost_OpenFiles());
    PostBodyReader_Rewind(reader);
    EXPECT_EQ(0, NetHost_OpenFiles()) << "the rewind closes the file";
    // Byte for byte equal, delimiters included, so the boundary was not drawn anew.
    EXPECT_EQ(first, Drain(reader, &status));
    EXPECT_EQ(boundary, Boundary(reader));

    PostBodyReader_Rewind(reader);
    // The next read fails and the reader keeps that failure. Switching the fault off is not
    // enough; it is the rewind that makes the reader usable again.
    NetHost_FailCall(NETCALL_FILE_READ, 0);
    Drain(reader, &status);
    EXPECT_EQ(-1, status);
    NetHost_FailCall(NETCALL_FILE_READ, -1);
    PostBodyReader_Rewind(reader);
    EXPECT_EQ(first, Drain(reader, &status));
    EXPECT_EQ(0, status);
    PostBodyReader_Free(reader);
    PostBody_Release(body);
}

// ---------------------------------------------------------------- single part and raw bodies

TEST_F(PostBodyTest, SinglePartIsTheFirstItemAlone)
{
    // The length of 15 takes in the literal's closing NUL, so the value both starts and ends with
    // a zero byte. Neither the name nor the second item is sent.
    std::string value = std::string("\0\r\n\xFF raw value", 15);
    HeapHandle body = FieldBody(POST_KIND_SINGLE, {{"ignored", value}, {"second", "not sent"}});
    EXPECT_EQ(value, Encode(body));
    PostBody_Release(body);

    // Longer than two buffers, so a file sent alone has to pass through several fills as well.
    std::string contents(3333, 'z');
    body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_SINGLE);
    ASSERT_EQ(0, AddFile(body, "f", "z.txt", "text/plain", WriteFile("z.txt", contents)));
    ASSERT_EQ(0, PostBody_AddField(body, "after", 5, "x", 1));
    EXPECT_EQ(contents, Encode(body));
    PostBody_Release(body);

    body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_SINGLE);
    ASSERT_EQ(0, AddFile(body, "f", "", "", ""));
    EXPECT_EQ("", Encode(body)) << "no file chosen";
    PostBody_Release(body);
}

TEST_F(PostBodyTest, RawBodiesAreSentUnchanged)
{
    // The 5000-byte value makes the raw text cross the buffer's end several times, so it too is
    // streamed and not copied in one go.
    std::string text = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" +
                       std::string(5000, 'v') + "\r\n--XyZ--\r\n";
    HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_MULTIPART);
    ASSERT_EQ(0, PostBody_SetRaw(body, text.data(), (int32_t)text.size()));
    PostBodyReader *reader = PostBodyReader_Create(body);
    // A raw text brings its boundary with it, so the reader takes it from there and draws none.
    EXPECT_EQ("XyZ", Boundary(reader)) << "the first line without its dashes";
    PostBodyReader_Free(reader);
    std::string boundary;
    EXPECT_EQ(text, Encode(body, &boundary));
    PostBody_Release(body);

    body = PostBody_Create(POST_BODY_RAW, POST_KIND_MULTIPART);
    // A lone LF ends the first line just as CR LF does.
    ASSERT_EQ(0, PostBody_SetRaw(body, "--B\nrest", 8));
    reader = PostBodyReader_Create(body);
    EXPECT_EQ("B", Boundary(reader));
    PostBodyReader_Free(reader);
    PostBody_Release(body);

    body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
    // The kind is urlencoded, yet the blanks stay: a raw body counts as encoded already.
    ASSERT_EQ(0, PostBody_SetRaw(body, "a=1 & b", 7));
    EXPECT_EQ("a=1 & b", Encode(body));
    PostBody_Release(body);
}

// ---------------------------------------------------------------- building and comparing

TEST_F(PostBodyTest, BuildingRefusesWhatDoesNotBelong)
{
    // One body for each combination that matters, so that every refusal can be tried on a body it
    // must leave alone.
    HeapHandle raw = PostBody_Create(POST_BODY_RAW, POST_KIND_PLAIN);
    HeapHandle form = PostBody_Create(POST_BODY_ITEMS, POST_KIND_URLENCODED);
    HeapHandle multi = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
    HeapHandle raw_multi = PostBody_Create(POST_BODY_RAW, POST_KIND_MULTIPART);
    EXPECT_EQ(-1, PostBody_AddField(raw, "a", 1, "b", 1));
    EXPECT_EQ(-1, AddFile(raw, "a", "b", "", ""));
    EXPECT_EQ(-1, AddFile(form, "a", "b", "", "/tmp/x")) << "files need multipart or single part";
    EXPECT_EQ(-1, PostBody_SetRaw(form, "x", 1));
    EXPECT_EQ(0, PostBody_SetRaw(raw, "x", 1));
    EXPECT_EQ(-1, PostBody_SetRaw(raw, "y", 1)) << "set once";
    EXPECT_EQ(-1, PostBody_SetRaw(raw_multi, "--abc", 5)) << "no line break";
    // Here a line break is present but the first line does not begin with two dashes, which gives
    // -8; a text without any line break gives -1.
    EXPECT_EQ(-8, PostBody_SetRaw(raw_multi, "-\r\n", 3));
    EXPECT_EQ(-8, PostBody_SetRaw(raw_multi, "ab\r\n", 4));
    EXPECT_EQ(-8, PostBody_AddField(form, "a", -1, "b", 1));
    EXPECT_EQ(-8, AddFile(multi, "a", "b", "", std::string("/tmp/x\0y", 8))) << "a NUL would cut the path";
    // Only raw has taken something, the single byte "x". In the other bodies the length is still
    // 0, and no refused file has set the path flag.
    for (HeapHandle body : {raw, form, multi, raw_multi}) {
        const PostBody *b = (const PostBody *)Heap_Lock(body);
        EXPECT_EQ(body == raw ? 1 : 0, b->length) << "refusals leave the body unchanged";
        EXPECT_EQ(0u, b->mode & POST_BODY_HAS_PATH);
        Heap_Unlock(body);
    }
    // A body is built either from items or from raw text, so asking for both gives null, and so
    // does an unknown kind.
    EXPECT_EQ(nullptr, PostBody_Create(POST_BODY_ITEMS | POST_BODY_RAW, POST_KIND_PLAIN));
    EXPECT_EQ(nullptr, PostBody_Create(POST_BODY_ITEMS, 3));

    ASSERT_EQ(0, AddFile(multi, "a", "b", "", "/tmp/x"));
    const PostBody *b = (const PostBody *)Heap_Lock(multi);
    EXPECT_EQ(POST_BODY_ITEMS | POST_BODY_HAS_PATH, b->mode);
    // Stored form: lengths most significant byte first; path length + 1 and a 0 byte.
    std::string data((const char *)Heap_Lock(b->data), (size_t)b->length);
    Heap_Unlock(b->data);
    Heap_Unlock(multi);
    // The 26 bytes are: name length and "a" (5), type 2 for a file (1), file name length and "b"
    // (5), an empty media type (4), path length 7 (4), and the path with its 0 byte (7).
    EXPECT_EQ(std::string("\0\0\0\1a\2\0\0\0\1b\0\0\0\0\0\0\0\7/tmp/x\0", 26), data);
    for (HeapHandle body : {raw, form, multi, raw_multi})
        PostBody_Release(body);
}

TEST_F(PostBodyTest, EqualityAndReferences)
{
    Fields fields = {{"a", "x"}, {"b", "y"}};
    HeapHandle one = FieldBody(POST_KIND_URLENCODED, fields);
    HeapHandle two = FieldBody(POST_KIND_URLENCODED, fields);
    HeapHandle plain = FieldBody(POST_KIND_PLAIN, fields);
    HeapHandle shorter = FieldBody(POST_KIND_URLENCODED, {{"a", "x"}});
    EXPECT_EQ(1, PostBody_Equal(one, two));
    EXPECT_EQ(0, PostBody_Equal(one, plain));
    EXPECT_EQ(0, PostBody_Equal(one, shorter));
    EXPECT_EQ(0, PostBody_Equal(one, nullptr));

    // Two alike bodies of each sort: with a path, and with a file input where nothing was chosen.
    // Only the first sort is refused as equal, since what the file holds may differ from one
    // sending to the next.
    HeapHandle files[2], unchosen[2];
    for (int i = 0; i < 2; i++) {
        files[i] = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
        EXPECT_EQ(0, AddFile(files[i], "f", "a.txt", "", "/tmp/a.txt"));
        unchosen[i] = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
        EXPECT_EQ(0, AddFile(unchosen[i], "f", "", "", ""));
    }
    EXPECT_EQ(0, PostBody_Equal(files[0], files[1])) << "bodies with files are never equal";
    EXPECT_EQ(1, PostBody_Equal(files[0], files[0])) << "but a handle equals itself";
    EXPECT_EQ(1, PostBody_Equal(unchosen[0], unchosen[1]));

    // A reader holds a reference: the body outlives its creator's release.
    PostBodyReader *reader = PostBodyReader_Create(one);
    // The count goes from 2 (creator and reader) to 3 and, after the two releases, down to 1,
    // which is the reader's own. Freeing the reader drops the last one, so this body is missing
    // from the releases at the end.
    PostBody_AddRef(one);
    PostBody_Release(one);
    PostBody_Release(one);
    int status;
    EXPECT_EQ("a=x&b=y", Drain(reader, &status));
    PostBodyReader_Free(reader);
    for (HeapHandle body : {two, plain, shorter, files[0], files[1], unchosen[0], unchosen[1]})
        PostBody_Release(body);
}

// Item data that a stored copy brings back damaged is refused, never read
// past its end.
TEST_F(PostBodyTest, DamagedItemDataIsRefused)
{
    // Each text breaks one rule of the stored form that BuildingRefusesWhatDoesNotBelong spells
    // out. A path length of 0 is wrong because the stored length counts the closing 0 byte, so it
    // is 1 even for an empty path.
    std::vector<std::string> damaged = {
        std::string("\0\0\0\5a", 5),                          // name longer than the data
        std::string("\0\0\0\1a", 5),                          // no type byte
        std::string("\0\0\0\1a\7\0\0\0\0", 10),               // unknown type
        std::string("\0\0\0\1a\1\0\0\0\2x", 11),              // value cut short
        std::string("\0\0\0\1a\2\0\0\0\0\0\0\0\0\0\0\0\0", 18),  // file with a path length of 0
        std::string("\0\0\0\1a\2\0\0\0\0\0\0\0\0\0\0\0\2xy", 20),  // path without its 0 byte
        std::string("\xff\xff\xff\xff", 4),
    };
    for (uint32_t kind : {POST_KIND_URLENCODED, POST_KIND_PLAIN, POST_KIND_MULTIPART, POST_KIND_SINGLE}) {
        for (const std::string &data : damaged) {
            SCOPED_TRACE(std::to_string(kind) + " " + HexOf(data));
            HeapHandle body = PostBody_Create(POST_BODY_ITEMS, kind);
            PostBody *b = (PostBody *)Heap_Lock(body);
            // Writes into the body's data directly, because the adding functions would not produce
            // such items. The body's length has to be set to match, as it is what the reader goes
            // by.
            ASSERT_EQ(1, Heap_ResizeHandle(b->data, (int64_t)data.size()));
            std::memcpy(Heap_Lock(b->data), data.data(), data.size());
            Heap_Unlock(b->data);
            b->length = (int32_t)data.size();
            Heap_Unlock(body);
            PostBodyReader *reader = PostBodyReader_Create(body);
            // Damage is -8, distinct from the -1 of a file that cannot be read, and all four kinds
            // must find it while measuring and again while filling.
            EXPECT_EQ(-8, PostBodyReader_Measure(reader));
            EXPECT_EQ(-8, PostBodyReader_Fill(reader));
            PostBodyReader_Free(reader);
            HeapHandle whole;
            int32_t length;
            EXPECT_EQ(-8, PostBody_Serialize(body, &whole, &length));
            PostBody_Release(body);
        }
    }
    // A raw multipart text whose first line is no delimiter gets no reader.
    HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_MULTIPART);
    // PostBody_SetRaw would refuse this text with -8, so it is put in place by hand to reach the
    // check in PostBodyReader_Create.
    PostBody *b = (PostBody *)Heap_Lock(body);
    ASSERT_EQ(1, Heap_ResizeHandle(b->data, 4));
    std::memcpy(Heap_Lock(b->data), "ab\r\n", 4);
    Heap_Unlock(b->data);
    b->length = 4;
    Heap_Unlock(body);
    EXPECT_EQ(nullptr, PostBodyReader_Create(body));
    PostBody_Release(body);
}

// ---------------------------------------------------------------- memory

class PostBodyMemoryTest : public PostBodyTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // 3 << 19 is 1,572,864 bytes, a small arena that the sweep can fill quickly.
        o.budget = 3 << 19;   // the main arena only
        return o;
    }

    // Runs op with the heap nearly full, releasing filler blocks one at a
    // time until it succeeds, with every block moving at each allocation;
    // op checks its own failures and frees what it made.
    template <typename Op>
    void Sweep(Op op)
    {
        MemorySweep([&] {
            // With blocks moving at each allocation, a pointer kept over one without a lock goes
            // stale at once and the test shows it. The switch is on only while op runs, so the
            // sweep's own allocations are not affected.
            HeapDebugMoveAll = 1;
            bool ok = op();
            HeapDebugMoveAll = 0;
            return ok;
        });
    }

    // A multipart body of six 600-byte fields and a file, or null (-6 seen).
    HeapHandle Build(const std::string &path)
    {
        std::string value(600, 'v');
        HeapHandle body = PostBody_Create(POST_BODY_ITEMS, POST_KIND_MULTIPART);
        // Six fields, then the file as the seventh item. If the body itself could not be made, the
        // loop does not run and null is returned.
        for (int i = 0; body && i < 7; i++) {
            int status = i < 6 ? PostBody_AddField(body, "name", 4, value.data(), (int32_t)value.size())
                               : AddFile(body, "f", "m.txt", "", path);
            const PostBody *b = (const PostBody *)Heap_Lock(body);
            int32_t length = b->length;
            Heap_Unlock(body);
            if (status != 0) {
                EXPECT_EQ(-6, status);
                // Each stored field takes 4 + 4 + 1 + 4 + 600 = 613 bytes, so when the third add
                // fails the body must still hold 2 * 613 = 1226. A larger number would mean that
                // part of an item was left in it.
                EXPECT_EQ(i * (4 + 4 + 1 + 4 + 600), length) << "a failed add changed the body";
                PostBody_Release(body);
                return nullptr;
            }
        }
        return body;
    }
};

TEST_F(PostBodyMemoryTest, BuildingFailsCleanly)
{
    std::string path = WriteFile("m.txt", "m");
    Sweep([&] {
        HeapHandle body = Build(path);
        // Build may have returned null, and the release is called with it all the same.
        PostBody_Release(body);
        return body != nullptr;
    });
    std::string text(5000, 't');
    Sweep([&] {
        HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_PLAIN);
        // A body that could not be created counts as -6, so both ways of running short look alike
        // to the check below.
        int status = body ? PostBody_SetRaw(body, text.data(), (int32_t)text.size()) : -6;
        EXPECT_EQ(status == 0 ? 0 : -6, status);
        PostBody_Release(body);
        return status == 0;
    });
}

TEST_F(PostBodyMemoryTest, ReadingFailsCleanly)
{
    std::string path = WriteFile("m.txt", std::string(3000, 'm'));
    // Built once while memory is plentiful, so that the two sweeps put only reading under
    // pressure.
    HeapHandle body = Build(path);
    ASSERT_NE(nullptr, body);
    // Set by the serialising that finally succeeds and used as the right length by the second
    // sweep, so the two sweeps have to run in this order.
    int32_t expected = 0;
    Sweep([&] {
        HeapHandle whole = nullptr;
        int status = PostBody_Serialize(body, &whole, &expected);
        EXPECT_EQ(status == 0 ? 0 : -6, status);
        EXPECT_EQ(status == 0, whole != nullptr);
        // Also called after a failure, when the handle is null.
        Heap_FreeHandleAndBlock(whole);
        return status == 0;
    });
    Sweep([&] {
        PostBodyReader *reader = PostBodyReader_Create(body);
        int32_t measured = reader ? PostBodyReader_Measure(reader) : -6;
        // Measuring gives either -6 or the full length; a smaller length would mean that a
        // shortage passed for the end of the body.
        EXPECT_EQ(measured < 0 ? -6 : expected, measured);
        int status = -6;
        if (measured >= 0) {
            // Once the length has been measured, draining has to deliver all of it even in this
            // tight heap, so a shortage may show only while the reader is created or measured.
            EXPECT_EQ((size_t)expected, Drain(reader, &status).size());
        }
        PostBodyReader_Free(reader);
        return status == 0;
    });
    PostBody_Release(body);
}

}  // namespace
