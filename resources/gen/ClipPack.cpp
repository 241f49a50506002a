// Packs the clips' files into one clip bank (engine/audio/ClipBankFile.h), the
// data of the clip library.
//
//   parpbox_clippack OUT.bank PATH=FILE ...
//
// Each PATH is the clip's path in the bank (":/clips/F01.wav"), FILE the file read.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/ClipBankFile.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.bank PATH=FILE ...\n", argv[0]);
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "%s: not PATH=FILE\n", arg.c_str());
      return 2;
    }
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in || bytes.str().empty()) {
      std::fprintf(stderr, "%s: cannot read it\n", arg.c_str() + eq + 1);
      return 1;
    }
    files.emplace_back(arg.substr(0, eq), bytes.str());
  }
  const std::string bank = clip_bank_file::Encode(files);
  if (bank.empty()) {
    std::fprintf(stderr, "a path is empty or longer than %zu bytes\n",
                 clip_bank_file::kPathBytes - 1);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bank.data(), std::streamsize(bank.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write it\n", argv[1]);
    return 1;
  }
  return 0;
}
