// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "archive/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ReadFile;
using testsupport::RunShell;
using testsupport::WriteFile;

using testsupport::TempDir;

// Exercises the ZIP and tar readers and writers against each other and against Python, unzip and
// tar, so that a mistake shared by both sides of this code still shows. Most tests build an
// archive in memory, here or with a Python script, open it with NewReader, and then either
// enumerate it with ReadNext or look names up with ReadFile. The two formats differ in a way many
// tests rest on: ZIP lookups work in any order, while tar lookups only move forward through the
// stream. Errors are compared by tag or by exact text, including the limit on an entry's size.
std::string writeArchive(archive::Type type, const std::vector<archive::Entry>& entries) {
  base::StringWriter out;
  auto writer = archive::NewWriter(out, type);
  EXPECT_TRUE(writer.has_value());
  for (const auto& e : entries) EXPECT_FALSE((*writer)->AddFile(e.name, e.content));
  EXPECT_FALSE((*writer)->Close());
  return out.Text();
}

// Every entry of the reader, up to the end-of-stream indication.
std::vector<std::string> enumerate(archive::Reader& reader) {
  std::vector<std::string> seen;
  for (;;) {
    auto entry = reader.ReadNext();
    // The end of the archive arrives as an error with its own tag. Returning on other errors too
    // keeps a reader that goes on failing from looping here forever.
    if (!entry) {
      EXPECT_TRUE(entry.error().Is(base::ErrorTag::endOfArchive)) << entry.error().Message();
      return seen;
    }
    seen.push_back(entry->name + "=" + entry->content);
  }
}

// Type words match exactly, case included, and reader and writer refuse a wrong one with the same
// text.
TEST(ArchiveType, UnknownWordsAreRejected) {
  for (const char* word : {"TAR", "gzip", "Zip", ""}) {
    auto reader = archive::NewReader("", word);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().Message(), std::string("unknown archive type \"") + word + "\"");
    base::StringWriter sink;
    auto writer = archive::NewWriter(sink, word);
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error().Message(), std::string("unknown archive type \"") + word + "\"");
  }
}

TEST(Zip, EnumerationAndLookupAreIndependent) {
  std::string bytes = writeArchive(archive::kZip, {{"a", "alpha"}, {"b", "bravo"}, {"c", ""}, {"b", "second b"}});
  auto reader = archive::NewReader(bytes, archive::kZip);
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  // Enumeration gives both entries named "b", in archive order, although a lookup can reach just
  // the first.
  EXPECT_THAT(enumerate(**reader), ElementsAre("a=alpha", "b=bravo", "c=", "b=second b"));
  // Lookups come after the end, in any order, repeated; a duplicate name gives the first entry.
  for (const char* name : {"b", "a", "b"}) {
    auto content = (*reader)->ReadFile(name);
    ASSERT_TRUE(content.has_value()) << content.error().Message();
    EXPECT_EQ(*content, std::string(name) == "a" ? "alpha" : "bravo");
  }
  // Names are compared byte for byte: no case folding, no removal of "./" and no tolerance for a
  // trailing slash. A miss carries the notExist tag, which separates it from a damaged archive.
  for (const char* name : {"B", "./a", "a/", ""}) {
    auto missing = (*reader)->ReadFile(name);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().Is(base::ErrorTag::notExist));
    EXPECT_EQ(missing.error().Message(), "file does not exist");
  }
  EXPECT_FALSE((*reader)->Close());
  // After Close the reader reports a distinct error and not the end of the archive, so use after
  // closing can't pass for a finished enumeration.
  auto afterClose = (*reader)->ReadNext();
  ASSERT_FALSE(afterClose.has_value());
  EXPECT_EQ(afterClose.error().Message(), "zip archive is not open");
}

TEST(Zip, IndependentToolsReadWhatWeWrite) {
  TempDir dir;
  std::string big(300000, 'x');
  // Every seventh byte varies, so the content still compresses well but isn't one long run that
  // would hide misplaced data.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  WriteFile(dir / "out.zip",
             writeArchive(archive::kZip, {{"ca.crt", "CA"}, {"ca.key", "KEY"}, {"dir/big.bin", big}, {"empty", ""}}));

  // Order, method and content as Python's reader sees them.
  auto py =
      RunShell("/usr/bin/python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
          "[print(i.filename, i.compress_type == zipfile.ZIP_DEFLATED, oct(i.external_attr >> 16), i.date_time[0], "
          "i.file_size, len(z.read(i))) "
          "for i in z.infolist()]; print(z.testzip())' " +
          (dir / "out.zip").string());
  ASSERT_EQ(py.status, 0) << py.out;
  // 0o100600 is a regular file that its owner alone can read and write, and 1980 is the earliest
  // year a ZIP timestamp can hold. Even the empty entry is marked deflated. The final None is
  // testzip reporting that no entry has a bad checksum.
  EXPECT_EQ(
      py.out,
      "ca.crt True 0o100600 1980 2 2\nca.key True 0o100600 1980 3 3\ndir/big.bin True 0o100600 1980 300000 300000\n"
      "empty True 0o100600 1980 0 0\nNone\n");

  auto unzip = RunShell("unzip -p " + (dir / "out.zip").string() + " dir/big.bin");
  ASSERT_EQ(unzip.status, 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes.
  EXPECT_TRUE(unzip.out == big);
}

TEST(Zip, ReadsArchivesOfOtherWriters) {
  TempDir dir;
  // Stored and deflated entries, a directory entry and a data-descriptor entry
  // (written from a stream) as another ZIP writer produces them.
  auto py =
      RunShell("/usr/bin/python3 -c 'import zipfile,sys\n"
          "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
          "  z.writestr(\"env.sh\", \"export A=1\\n\", zipfile.ZIP_STORED)\n"
          "  z.writestr(\"sub/\", \"\")\n"
          "  z.writestr(\"ca.pem\", \"pem\" * 1000, zipfile.ZIP_DEFLATED)\n"
          "  with z.open(\"stream.txt\", \"w\") as f: f.write(b\"streamed\")\n' " +
          (dir / "other.zip").string());
  ASSERT_EQ(py.status, 0) << py.out;
  std::string bytes = ReadFile(dir / "other.zip");
  std::string pems;
  for (int i = 0; i < 1000; ++i) pems += "pem";
  auto reader = archive::NewReader(bytes, archive::kZip);
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  // A directory entry is not skipped: it comes out under its name with the trailing slash and with
  // empty content.
  EXPECT_THAT(enumerate(**reader),
              ElementsAre("env.sh=export A=1\n", "sub/=", "ca.pem=" + pems, "stream.txt=streamed"));
  auto content = (*reader)->ReadFile("stream.txt");
  ASSERT_TRUE(content.has_value()) << content.error().Message();
  EXPECT_EQ(*content, "streamed");
}

TEST(Zip, EmptyArchiveEndsAtOnce) {
  // Only the end-of-central-directory record, bare and with a comment.
  std::string bare("PK\x05\x06", 4);
  // The end record is 22 bytes: the four-byte signature and 18 more, which when zero mean no
  // entries, no directory and no comment.
  bare.append(18, '\0');
  std::string commented = bare;
  // Bytes 20 and 21 hold the comment's length, low byte first, so 2 matches the "hi" appended
  // next.
  commented[20] = 2;
  commented += "hi";
  for (const std::string& bytes : {bare, commented, writeArchive(archive::kZip, {})}) {
    auto reader = archive::NewReader(bytes, archive::kZip);
    ASSERT_TRUE(reader.has_value()) << reader.error().Message();
    auto next = (*reader)->ReadNext();
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(next.error().Is(base::ErrorTag::endOfArchive));
  }
  // An end record that announces entries is not an empty archive.
  std::string lying = bare;
  // Offsets 8 and 10 hold the entry counts for this disk and for the whole archive. Both now say 1
  // while the directory's size is still 0, so opening has to fail.
  lying[8] = lying[10] = 1;
  EXPECT_FALSE(archive::NewReader(lying, archive::kZip).has_value());
}

TEST(Zip, CorruptInputGivesClearErrors) {
  // Plain text, no bytes at all, and a lone local header signature. None has an end record, so ZIP
  // fails when opened, whereas tar accepts bad input until the first read.
  for (const std::string& junk :
       {std::string("this is not a zip archive"), std::string(), std::string("PK\x03\x04", 4)}) {
    auto reader = archive::NewReader(junk, archive::kZip);
    ASSERT_FALSE(reader.has_value());
    EXPECT_THAT(reader.error().Message(), StartsWith("unable to create reader: "));
    // The text must be longer than the prefix, so that an underlying reason is always given.
    EXPECT_GT(reader.error().Message().size(), std::string("unable to create reader: ").size());
  }

  // Damage the deflated data of the middle entry: it fails, and the next
  // entry is still read.
  std::string payload(4000, '\0');
  // 251 is prime, so each run of 251 bytes holds every value from 0 to 250 once before the pattern
  // repeats. That leaves enough deflated data to damage.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919) % 251);
  std::string bytes = writeArchive(archive::kZip, {{"a", "first"}, {"b", payload}, {"c", "last"}});
  // The first local header is at offset 0, so a search from 1 finds the second entry's header. The
  // next "b" is taken as its one-letter name, and the byte after it is where the damage is counted
  // from.
  size_t dataStart = bytes.find("b", bytes.find("PK\x03\x04", 1)) + 1;
  ASSERT_NE(dataStart, std::string::npos);
  // The first 40 bytes are left alone, and XOR with a nonzero value changes each of the next 160.
  // The headers and the central directory stay intact, so the archive still opens and "c" can
  // still be located.
  for (size_t i = dataStart + 40; i < dataStart + 200; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  auto reader = archive::NewReader(bytes, archive::kZip);
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  auto a = (*reader)->ReadNext();
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  auto b = (*reader)->ReadNext();
  ASSERT_FALSE(b.has_value());
  EXPECT_THAT(b.error().Message(), StartsWith("unable to read compressed file \"b\": "));
  // A failed read still moves the enumeration on, so one bad entry doesn't hide those after it.
  auto c = (*reader)->ReadNext();
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  EXPECT_EQ(c->name, "c");
  EXPECT_EQ(c->content, "last");
  // The lookup decodes the entry again and fails in the same way; the earlier failure hasn't left
  // the reader unusable.
  auto again = (*reader)->ReadFile("b");
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error().Message(), StartsWith("unable to read compressed file \"b\": "));
}

TEST(Tar, IndependentToolsReadWhatWeWrite) {
  TempDir dir;
  // Tar entries carry the time of writing, unlike the fixed 1980 of ZIP entries, so the expected
  // time can only be bracketed by the clock before and after.
  std::time_t before = std::time(nullptr);
  std::string longName(120, 'n');  // beyond the 100 bytes of a ustar name field
  WriteFile(dir / "out.tar",
             writeArchive(archive::kTar, {{"backup.json", "{\"k\":1}"}, {longName, "long"}, {"e", ""}}));
  std::time_t after = std::time(nullptr);

  auto py =
      RunShell("/usr/bin/python3 -c 'import tarfile,sys; t=tarfile.open(sys.argv[1], \"r:\"); "
          "[print(m.name[:20], oct(m.mode), m.size, m.isreg(), m.uid, repr(m.uname), m.mtime, "
          "t.extractfile(m).read().decode()) for m in t]' " +
          (dir / "out.tar").string());
  ASSERT_EQ(py.status, 0) << py.out;
  std::istringstream lines(py.out);
  std::string name, mode, size, isReg, uid, uname, content;
  long mtime;
  std::vector<std::string> rows;
  // Extraction splits on spaces. The script prints the user name with repr, so an empty one still
  // appears as '' and fills its column. Content is last and is read as the rest of the line, with
  // its leading space.
  while (lines >> name >> mode >> size >> isReg >> uid >> uname >> mtime) {
    std::getline(lines, content);
    EXPECT_GE(mtime, before);
    EXPECT_LE(mtime, after);
    rows.push_back(name + " " + mode + " " + size + " " + isReg + " " + uid + " " + uname + content);
  }
  // The script cuts names to 20 characters, hence the shortened long name. The row for "e" ends in
  // a space because its content is empty.
  EXPECT_THAT(rows, ElementsAre("backup.json 0o600 7 True 0 '' {\"k\":1}",
                                std::string(20, 'n') + " 0o600 4 True 0 '' long", "e 0o600 0 True 0 '' "));
  // A second tool confirms that the 120-character name survives whole, which the shortened Python
  // rows can't show.
  auto tar = RunShell("tar -tvf " + (dir / "out.tar").string());
  ASSERT_EQ(tar.status, 0) << tar.out;
  EXPECT_THAT(tar.out, HasSubstr("-rw------- 0/0               7 "));
  EXPECT_THAT(tar.out, HasSubstr(longName));
}

TEST(Tar, LookupsFollowTheStream) {
  TempDir dir;
  auto py =
      RunShell("/usr/bin/python3 -c 'import tarfile,io,sys\n"
          "with tarfile.open(sys.argv[1], \"w\", format=tarfile.USTAR_FORMAT) as t:\n"
          "  for n, c in ((\"a\", b\"A\"), (\"b\", b\"BB\"), (\"c\", b\"CCC\")):\n"
          "    i = tarfile.TarInfo(n); i.size = len(c); t.addfile(i, io.BytesIO(c))\n' " +
          (dir / "abc.tar").string());
  ASSERT_EQ(py.status, 0) << py.out;
  std::string bytes = ReadFile(dir / "abc.tar");

  auto reader = archive::NewReader(bytes, archive::kTar);
  ASSERT_TRUE(reader.has_value());
  EXPECT_THAT(enumerate(**reader), ElementsAre("a=A", "b=BB", "c=CCC"));

  struct Step {
    const char* name;
    const char* want;  // nullptr: "file does not exist"
  };
  // Each list runs on a new reader, because a lookup uses up the stream as far as the entry it
  // finds. After "b", the earlier "a" is out of reach and so is "b" itself, while the later "c" is
  // still found.
  for (const std::vector<Step>& steps : std::vector<std::vector<Step>>{
           {{"b", "BB"}, {"a", nullptr}},
           {{"b", "BB"}, {"c", "CCC"}},
           {{"b", "BB"}, {"b", nullptr}},
           {{"B", nullptr}},
           {{"./a", nullptr}},
       }) {
    auto lookup = archive::NewReader(bytes, archive::kTar);
    ASSERT_TRUE(lookup.has_value());
    for (const Step& step : steps) {
      auto content = (*lookup)->ReadFile(step.name);
      if (step.want == nullptr) {
        ASSERT_FALSE(content.has_value()) << step.name;
        EXPECT_TRUE(content.error().Is(base::ErrorTag::notExist));
        EXPECT_EQ(content.error().Message(), "file does not exist");
      } else {
        ASSERT_TRUE(content.has_value()) << step.name << ": " << content.error().Message();
        EXPECT_EQ(*content, step.want);
      }
    }
  }
}

TEST(Tar, CorruptInputFailsOnRead) {
  // A malformed stream is accepted by NewReader and fails on the first read.
  auto garbage = archive::NewReader("definitely not a tar stream, just some text", archive::kTar);
  // Tar has no directory to check on opening, so success here says nothing about the content.
  ASSERT_TRUE(garbage.has_value());
  auto next = (*garbage)->ReadNext();
  ASSERT_FALSE(next.has_value());
  // Garbage must not pass for the end of the archive, or a caller would take it for a valid
  // archive without entries.
  EXPECT_FALSE(next.error().Is(base::ErrorTag::endOfArchive));
  EXPECT_FALSE(next.error().Message().empty());

  // An entry cut short: its header reads, its content does not.
  std::string bytes = writeArchive(archive::kTar, {{"dump.bin", std::string(5000, 'd')}});
  // Keeps the 512-byte header block and 1024 of the 5000 content bytes.
  std::string truncated = bytes.substr(0, 512 + 1024);
  auto reader = archive::NewReader(truncated, archive::kTar);
  ASSERT_TRUE(reader.has_value());
  auto cut = (*reader)->ReadNext();
  ASSERT_FALSE(cut.has_value());
  // Enumeration puts the name inside the message, whereas the lookup below puts it in front. Both
  // wordings are fixed here.
  EXPECT_THAT(cut.error().Message(), StartsWith("unable to read compressed file \"dump.bin\": "));
  auto lookup = archive::NewReader(truncated, archive::kTar);
  auto cutLookup = (*lookup)->ReadFile("dump.bin");
  ASSERT_FALSE(cutLookup.has_value());
  EXPECT_THAT(cutLookup.error().Message(), StartsWith("dump.bin: unable to read compressed file: "));

  // No bytes at all is an archive without entries.
  auto empty = archive::NewReader("", archive::kTar);
  auto end = (*empty)->ReadNext();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().Is(base::ErrorTag::endOfArchive));
}

// A sink that records how the archive reaches it, and can be made to fail.
class RecordingSink final : public base::Writer {
 public:
  // The threshold is tested before the write is counted, so the write that crosses it is still
  // accepted and the next one fails. Failed writes leave the counters unchanged.
  base::Error Write(std::string_view text) override {
    if (failAfter_ >= 0 && written_ >= static_cast<size_t>(failAfter_)) return base::Error::New("disk full");
    ++calls_;
    written_ += text.size();
    largest_ = std::max(largest_, text.size());
    return {};
  }
  // Negative means never fail; 0 fails the very first write.
  long failAfter_ = -1;
  size_t calls_ = 0;
  size_t written_ = 0;
  size_t largest_ = 0;
};

TEST(Writers, StreamToTheSinkAndReportItsErrors) {
  // Incompressible, so that the deflated ZIP entry is as large as the payload.
  std::string payload(8 << 20, '\0');
  // A xorshift generator with a fixed start gives the same bytes on every run. The start must not
  // be zero, because the shifts and XORs would then yield zeros forever.
  uint32_t state = 2463534242u;
  for (char& c : payload) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  for (archive::Type type : {archive::kTar, archive::kZip}) {
    RecordingSink sink;
    auto writer = archive::NewWriter(sink, type);
    ASSERT_TRUE(writer.has_value());
    ASSERT_FALSE((*writer)->AddFile("payload", payload));
    ASSERT_FALSE((*writer)->Close());
    // The payload went out in pieces, never gathered whole in a second buffer.
    EXPECT_GT(sink.calls_, 1u) << type;
    // For the 8 MiB payload, no single write may reach 2 MiB.
    EXPECT_LT(sink.largest_, payload.size() / 4) << type;

    RecordingSink failing;
    failing.failAfter_ = 0;
    auto broken = archive::NewWriter(failing, type);
    base::Error err;
    // A codec may write at once or hold bytes back, so the sink's failure can surface on creation,
    // in AddFile or in Close. The first error is kept, and Close is tried only if AddFile
    // succeeded.
    if (!broken) {
      err = broken.error();
    } else {
      err = (*broken)->AddFile("payload", payload);
      if (!err) err = (*broken)->Close();
    }
    ASSERT_TRUE(err) << type;
    // The sink's own text arrives without a prefix, whichever step reported it.
    EXPECT_EQ(err.Message(), "disk full") << type;
  }
}

TEST(Writers, RefuseNamelessEntriesAndWriteNothingOnceAbandoned) {
  for (archive::Type type : {archive::kTar, archive::kZip}) {
    base::StringWriter out;
    auto writer = archive::NewWriter(out, type);
    ASSERT_TRUE(writer.has_value());
    ASSERT_FALSE((*writer)->AddFile("first", "content"));
    // An entry has already been accepted, so the refusal is tested on a writer in the middle of an
    // archive.
    base::Error err = (*writer)->AddFile("", "nameless");
    ASSERT_TRUE(err) << type;
    EXPECT_EQ(err.Message(), "an archive entry needs a name") << type;
    // Dropped without Close: no trailer or directory completes the archive
    // (and, under the sanitizers, the codec's buffers are released).
    const size_t before = out.Text().size();
    // Destroys the writer while the sink is still alive, so anything its destructor wrote would
    // show as a larger size.
    writer->reset();
    EXPECT_EQ(out.Text().size(), before) << type;
  }
}

}  // namespace

namespace limits {

// A ZIP archive made by Python's writer: entry name, method, size in bytes
// of zeros. `lie` rewrites the declared sizes of every entry to 1 byte, so
// that only the data itself tells how much it unpacks to.
std::string pythonZip(const TempDir& dir, const std::string& entries, bool lie = false) {
  // With lie set, the script overwrites the uncompressed size, which sits at offset 22 of a local
  // header and 24 of a central directory header, with a little-endian 1. The compressed size stays
  // true, so the data can still be found. Each search resumes four bytes on, past the signature
  // just handled.
  auto py = RunShell(
      "/usr/bin/python3 -c 'import sys, struct, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
      "  for name, method, size in " +
      entries +
      ":\n"
      "    z.writestr(zipfile.ZipInfo(name), bytes(size), getattr(zipfile, method))\n"
      "if " + (lie ? "True" : "False") +
      ":\n"
      "  b = bytearray(open(sys.argv[1], \"rb\").read())\n"
      "  for sig, at in ((b\"PK\\x03\\x04\", 22), (b\"PK\\x01\\x02\", 24)):\n"
      "    i = b.find(sig)\n"
      "    while i >= 0:\n"
      "      b[i + at:i + at + 4] = struct.pack(\"<I\", 1)\n"
      "      i = b.find(sig, i + 4)\n"
      "  open(sys.argv[1], \"wb\").write(b)\n' " +
      (dir / "t.zip").string());
  // The file name is fixed, so a second call with the same directory replaces the earlier archive.
  // The bytes are returned in memory and aren't affected by that.
  EXPECT_EQ(py.status, 0) << py.out;
  return ReadFile(dir / "t.zip");
}

}  // namespace limits

TEST(Zip, EntryLimitAndMethodsAreEnforcedWhileReading) {
  TempDir dir;
  // The limit is inclusive: "exact" has 1048576 bytes and is read, while "over" has one more and
  // is refused.
  constexpr uint64_t kLimit = 1 << 20;
  const std::string tooLarge = "entry exceeds the limit of 1 MiB (1048576 bytes)";
  std::string bytes = limits::pythonZip(
      dir,
      "((\"exact\", \"ZIP_DEFLATED\", 1 << 20), (\"stored\", \"ZIP_STORED\", 100), (\"bomb\", \"ZIP_DEFLATED\", 8 << 20),"
      " (\"over\", \"ZIP_STORED\", (1 << 20) + 1), (\"bz\", \"ZIP_BZIP2\", 10), (\"xz\", \"ZIP_LZMA\", 10))");
  auto reader = archive::NewReader(bytes, archive::kZip, kLimit);
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  struct Case {
    const char* name;
    std::string error;  // empty: read whole
  } cases[] = {
      {"exact", ""},
      {"stored", ""},
      {"bomb", "unable to read compressed file \"bomb\": " + tooLarge},
      {"over", "unable to read compressed file \"over\": " + tooLarge},
      {"bz", "unable to open compressed file \"bz\": compression method bzip is not supported (only stored and deflate "
             "are)"},
      {"xz", "unable to open compressed file \"xz\": compression method lzma is not supported (only stored and "
             "deflate are)"},
      {"exact", ""},  // the reader recovers after refusals
  };
  // All cases share one reader, and "exact" comes again at the end to show that four refusals in a
  // row do no lasting harm.
  for (const Case& c : cases) {
    auto content = (*reader)->ReadFile(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(content.has_value()) << c.name << ": " << content.error().Message();
      EXPECT_EQ(content->size(), std::string(c.name) == "exact" ? kLimit : 100u);
    } else {
      ASSERT_FALSE(content.has_value()) << c.name;
      EXPECT_EQ(content.error().Message(), c.error);
    }
  }
  // Enumeration refuses the same entries and goes on past them.
  std::vector<std::string> seen;
  // A refused entry and the end of the archive are both errors, so the loop stops on the tag and
  // not on the first failure. It starts at the first entry despite the lookups before it.
  for (auto next = (*reader)->ReadNext(); next || !next.error().Is(base::ErrorTag::endOfArchive);
       next = (*reader)->ReadNext()) {
    seen.push_back(next ? next->name : "!");
  }
  // The four marks stand for "bomb", "over", "bz" and "xz".
  EXPECT_THAT(seen, ElementsAre("exact", "stored", "!", "!", "!", "!"));

  // Declared sizes that understate the data do not get past the limit.
  std::string lying = limits::pythonZip(dir, "((\"bomb\", \"ZIP_DEFLATED\", 8 << 20),)", true);
  // The entry declares 1 byte but unpacks to 8 MiB, so the limit has to be counted on the bytes
  // produced. Opening succeeds because nothing has been unpacked yet.
  auto liar = archive::NewReader(lying, archive::kZip, kLimit);
  ASSERT_TRUE(liar.has_value()) << liar.error().Message();
  auto bomb = (*liar)->ReadFile("bomb");
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().Message(), "unable to read compressed file \"bomb\": " + tooLarge);
}

TEST(Tar, EntryLimitIsEnforced) {
  std::string bytes = writeArchive(archive::kTar, {{"small", "abc"}, {"big", std::string(5000, 'x')}, {"last", "z"}});
  auto reader = archive::NewReader(bytes, archive::kTar, 4096);
  ASSERT_TRUE(reader.has_value());
  auto small = (*reader)->ReadNext();
  ASSERT_TRUE(small.has_value()) << small.error().Message();
  auto big = (*reader)->ReadNext();
  ASSERT_FALSE(big.has_value());
  // 4096 is not a whole number of MiB, so the text gives bytes alone, unlike the "1 MiB (1048576
  // bytes)" of the ZIP test.
  EXPECT_EQ(big.error().Message(), "unable to read compressed file \"big\": entry exceeds the limit of 4096 bytes");
  // A new reader is needed, because the first one has already passed "big".
  auto lookup = archive::NewReader(bytes, archive::kTar, 4096);
  auto found = (*lookup)->ReadFile("big");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Message(), "big: unable to read compressed file: entry exceeds the limit of 4096 bytes");
  // The refusal leaves the stream usable: the reader gets past the rest of the 5000 bytes to the
  // next header and finds the later entry.
  auto last = (*lookup)->ReadFile("last");
  ASSERT_TRUE(last.has_value()) << last.error().Message();
  EXPECT_EQ(*last, "z");
}
