// Rewrites the generated reference sections of the pages under a docs
// directory from the provider's schema (see reference_docs.h); the rest of
// each page stays as written. Run through scripts/generate-docs.sh.
//
//   provider_docs_generator DOCS_DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "pkg/tf/docs_check/reference_docs.h"
#include "pkg/tf/provider.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " DOCS_DIR\n";
    return 2;
  }
  const std::filesystem::path docs = argv[1];
  int failures = 0;
  for (const tf::docs::ReferencePage& page : tf::docs::ReferencePages(tf::Provider())) {
    const std::filesystem::path path = docs / page.path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << path.string() << ": cannot be read\n";
      ++failures;
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    auto updated = tf::docs::WithGeneratedReference(
        text.str(), tf::docs::ReferenceSections(page.block, page.attribute_section));
    if (!updated.ok()) {
      std::cerr << path.string() << ": " << updated.status().message() << "\n";
      ++failures;
      continue;
    }
    if (*updated == text.str()) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *updated;
    if (!out.flush()) {
      std::cerr << path.string() << ": cannot be written\n";
      ++failures;
      continue;
    }
    std::cout << "updated " << path.string() << "\n";
  }
  return failures == 0 ? 0 : 1;
}
