// The workbook of any logs: the input is the bytes of two logs (split at
// the first two NULs; the second may be missing), collected as a run
// collects them and written as a workbook of three rows a sheet. Every part
// of the file must inflate to its recorded size and CRC and parse as XML
// 1.0 with expat, whatever bytes the logs held; the title is the first
// log's first line, so that it is fuzzed too.
#include <expat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/workbook.h"

namespace {

class NoSink : public collect::RunSink {
 public:
  void RowCompleted(std::string_view) override {}
};

// A folder of this process's own, on a memory file system where there is
// one: each input is saved, and saving syncs. Kept in a plain array, which
// outlives every destructor, for the clean-up at exit.
char folder_name[64];

void RemoveFolder() {
  for (const char* file : {"/Log1.txt", "/Log2.txt", "/t.xlsx"}) {
    std::remove((std::string(folder_name) + file).c_str());
  }
  rmdir(folder_name);
}

std::string Folder() {
  if (folder_name[0] == '\0') {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(folder_name, sizeof folder_name, "%s/workbook_fuzzer.XXXXXX", base);
    if (mkdtemp(folder_name) == nullptr) std::abort();
    std::atexit(RemoveFolder);
  }
  return folder_name;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

std::uint32_t Read16(const std::string& zip, std::size_t at) {
  if (at + 2 > zip.size()) std::abort();
  return std::uint8_t(zip[at]) | std::uint32_t(std::uint8_t(zip[at + 1])) << 8;
}

std::uint32_t Read32(const std::string& zip, std::size_t at) {
  return Read16(zip, at) | Read16(zip, at + 2) << 16;
}

std::string Inflate(std::string_view deflated, std::size_t size) {
  std::string out(size, '\0');
  z_stream z = {};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  if (result != Z_STREAM_END || z.avail_out != 0 || z.avail_in != 0) std::abort();
  inflateEnd(&z);
  return out;
}

void CheckXml(const std::string& name, const std::string& xml) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) std::abort();
  if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) {
    std::fprintf(stderr, "%s: %s at line %lu, column %lu\n", name.c_str(),
                 XML_ErrorString(XML_GetErrorCode(parser)),
                 static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                 static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)));
    std::abort();
  }
  XML_ParserFree(parser);
}

// Every member of the archive, by its central directory, inflated and
// parsed.
void CheckWorkbook(const std::string& zip) {
  if (zip.size() < 22) std::abort();
  const std::size_t end = zip.size() - 22;
  if (Read32(zip, end) != 0x06054b50) std::abort();
  const std::size_t count = Read16(zip, end + 10);
  std::size_t at = Read32(zip, end + 16);
  std::set<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    if (Read32(zip, at) != 0x02014b50) std::abort();
    const std::uint32_t crc = Read32(zip, at + 16);
    const std::size_t compressed = Read32(zip, at + 20);
    const std::size_t size = Read32(zip, at + 24);
    const std::size_t name_length = Read16(zip, at + 28);
    const std::size_t extra = Read16(zip, at + 30) + Read16(zip, at + 32);
    const std::size_t local = Read32(zip, at + 42);
    const std::string name = zip.substr(at + 46, name_length);
    at += 46 + name_length + extra;
    if (Read32(zip, local) != 0x04034b50) std::abort();
    const std::size_t data = local + 30 + Read16(zip, local + 26) + Read16(zip, local + 28);
    if (data + compressed > zip.size()) std::abort();
    const std::string bytes = Inflate(std::string_view(zip).substr(data, compressed), size);
    if (crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())) !=
        crc) {
      std::abort();
    }
    CheckXml(name, bytes);
    names.insert(name);
  }
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                           "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                           "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
    if (names.count(part) == 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(std::string_view("\0\0", 2));
  const std::string folder = Folder();
  WriteFile(folder + "/Log1.txt", input.substr(0, split));
  std::remove((folder + "/Log2.txt").c_str());
  if (split != std::string_view::npos) WriteFile(folder + "/Log2.txt", input.substr(split + 2));

  const std::string path = folder + "/t.xlsx";
  std::remove(path.c_str());
  try {
    NoSink sink;
    const collect::RunResult result = collect::RunCollection(folder + "/Log*.txt", sink);
    collect::WorkbookLimits limits;
    limits.rows_per_sheet = 3;
    const std::string title(input.substr(0, std::min(input.find('\n'), input.size())));
    collect::WriteWorkbookFile(path, result.rows, {title, "workbook_fuzzer"}, limits);
  } catch (const collect::CollectError&) {
    // A log refused (a bad channel line) or a text too long: no workbook.
    if (access(path.c_str(), F_OK) == 0) std::abort();
    return 0;
  }
  std::ifstream file(path, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  CheckWorkbook(zip);
  return 0;
}
