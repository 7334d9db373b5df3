#include "cli_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace qelvar::cli {
namespace {

std::string slurp_and_remove(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return text;
}

}  // namespace

std::string qelvar_binary() { return QELVAR_BINARY; }

RunResult run_qelvar(const std::vector<std::string>& args, const std::string& program) {
  const std::string binary = program.empty() ? qelvar_binary() : program;
  const ScratchDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  RunResult run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return run;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  run.output = slurp_and_remove(out_path);
  run.errors = slurp_and_remove(err_path);
  EXPECT_EQ(run.errors, "") << "qelvar wrote to standard error";
  return run;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qelvar-cli-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::operator/(const std::string& name) const { return (path_ / name).string(); }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

const std::string kBanner =
    "===============================================================================\n"
    "Tarnel 16-bit example                                  by the qelvar developers\n"
    "                         Free to use, change and share; no warranty of any kind\n"
    "\n"
    "                                                     qelvar 1.0.0, Tarnel 1.0.0\n"
    "===============================================================================\n"
    "\n";

const std::string kUsage =
    "syntax:\n"
    "\n"
    "   compress    :  qelvar c <file> <packed_file>\n"
    "   decompress  :  qelvar d <packed_file> <depacked_file>\n"
    "\n";

std::string spinner(size_t blocks) {
  static constexpr char kCharacters[] = {'-', '\\', '|', '/'};
  std::string text;
  for (size_t i = 0; i < blocks; ++i) {
    text += kCharacters[i % 4];
    text += '\r';
  }
  return text;
}

std::string compress_summary(uint64_t bytes) {
  return "file compressed in #.## seconds, with " + std::to_string(bytes) + " bytes\n";
}

std::string decompress_summary(uint64_t bytes) {
  return "file decompressed in #.## seconds, with " + std::to_string(bytes) + " bytes\n";
}

std::string error_line(const std::string& text) { return text + "\n"; }

std::string mask_time(const std::string& output) {
  static const std::string kBefore = "compressed in ";
  static const std::string kAfter = " seconds, with ";
  const size_t start = output.rfind(kBefore);
  if (start == std::string::npos) return output;
  const size_t seconds = start + kBefore.size();
  const size_t end = output.find(kAfter, seconds);
  if (end == std::string::npos) return output;
  // Digits, a point and exactly two digits; anything else stays unmasked
  // and so fails the comparison.
  const std::string shown = output.substr(seconds, end - seconds);
  const size_t point = shown.find('.');
  const bool well_formed = point != std::string::npos && point > 0 && point + 3 == shown.size() &&
                           shown.find_first_not_of("0123456789.") == std::string::npos &&
                           shown.find('.', point + 1) == std::string::npos;
  if (!well_formed) return output;
  return output.substr(0, seconds) + "#.##" + output.substr(end);
}

uint32_t load_le32(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes.at(offset)) |
         static_cast<uint32_t>(bytes.at(offset + 1)) << 8 |
         static_cast<uint32_t>(bytes.at(offset + 2)) << 16 |
         static_cast<uint32_t>(bytes.at(offset + 3)) << 24;
}

void store_le32(Bytes& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<BlockInfo> list_blocks(const Bytes& packed) {
  std::vector<BlockInfo> blocks;
  size_t offset = 0;
  while (offset + 24 <= packed.size()) {
    const BlockInfo block{offset, load_le32(packed, offset + 8), load_le32(packed, offset + 16)};
    blocks.push_back(block);
    offset += 24 + block.packed_size;
  }
  EXPECT_EQ(offset, packed.size()) << "the packed file does not end at a block's end";
  return blocks;
}

}  // namespace qelvar::cli
