// dump_made_suite DIR: writes the made PNG suite into DIR, one file each,
// and DIR/suite.tsv naming each file with the reader's reason for a damaged
// one, so that the browser tests read the very files the programs' tests do.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "png_made_suite.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: dump_made_suite DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::cerr << "dump_made_suite: cannot make " << dir << ": " << error.message() << "\n";
    return 1;
  }
  std::ofstream list(dir / "suite.tsv", std::ios::binary);
  list << "name\treason\n";
  for (const kivex::test::MadeFile& file : kivex::test::madeSuite()) {
    std::ofstream out(dir / file.name, std::ios::binary);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    if (!out) {
      std::cerr << "dump_made_suite: cannot write " << (dir / file.name) << "\n";
      return 1;
    }
    list << file.name << '\t' << file.reason << '\n';
  }
  return list ? 0 : 1;
}
