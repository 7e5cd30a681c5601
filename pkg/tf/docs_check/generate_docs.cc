// Rewrites the generated reference sections of the pages under a docs
// directory from the provider's schema (see reference_docs.h); the rest of
// each page stays as written. A registered type without a page gets one:
// its heading, description, an empty example to fill in and the generated
// sections. Run through scripts/generate-docs.sh.
//
//   provider_docs_generator DOCS_DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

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
    if (!std::filesystem::exists(path)) {
      std::error_code error;
      std::filesystem::create_directories(path.parent_path(), error);
      std::ofstream out(path, std::ios::binary);
      out << tf::docs::NewPage(page);
      if (error || !out.flush()) {
        std::cerr << path.string() << ": cannot be written\n";
        ++failures;
        continue;
      }
      std::cout << "created " << path.string() << ": write its prose and example\n";
      continue;
    }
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
