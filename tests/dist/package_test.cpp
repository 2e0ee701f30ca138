// The Debian package, made from this build tree by CPack as `make package` makes it,
// then looked at and unpacked into a throw-away root the way dpkg would install it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "package_support.hpp"
#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

using Package = PackageTest;

TEST_F(Package, ControlFieldsNameTheVersionAndTheRealLibraries) {
  // dpkg-deb ends the value with a newline, which is cut here so that the comparisons below can be
  // exact. For empty output find_last_not_of gives npos, npos + 1 wraps to 0, and the result is an
  // empty string.
  auto field = [&](const std::string& name) {
    std::string value = toolOutput({"dpkg-deb", "--field", deb_, name}, scratch_.path());
    return value.substr(0, value.find_last_not_of('\n') + 1);
  };
  EXPECT_EQ(field("Package"), "crdforge");
  EXPECT_EQ(field("Version"), CRDFORGE_VERSION);
  EXPECT_EQ(field("Section"), "utils");
  // Debian's form is a name followed by an address in angle brackets, so the bracket shows that an
  // address is there without pinning it.
  EXPECT_NE(field("Maintainer").find('<'), std::string::npos);
  EXPECT_TRUE(field("Description").starts_with("JSON Schema files from Kubernetes"));

  // dpkg-shlibdeps names the packages of the libraries the binary links and of the two it
  // opens at run time, so none may be missing and nothing else may be there.
  std::string depends = field("Depends");
  // Package names alone, without their version bounds: " libc6 (>= 2.34)" loses its leading space,
  // then is cut at the next space or bracket to "libc6". An entry without a bound is kept whole,
  // since substr up to npos takes the rest.
  std::set<std::string> names;
  std::istringstream list(depends);
  for (std::string entry; std::getline(list, entry, ',');) {
    entry.erase(0, entry.find_first_not_of(' '));
    names.insert(entry.substr(0, entry.find_first_of(" (")));
  }
  // The C++ runtime is linked into the binary, so its package must not be asked for.
  std::vector<std::string> wanted{"libc6", "libcurl4", "libssl", "zlib1g"};
  // Matched as prefixes, because the end of a library package's name varies between releases:
  // "libcurl4" also accepts "libcurl4t64".
  for (const std::string& prefix : wanted) {
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [&](const std::string& n) { return n.starts_with(prefix); }))
        << prefix << " missing from Depends: " << depends;
  }
  for (const char* runtime : {"libstdc++6", "libgcc-s1"}) {
    EXPECT_EQ(names.count(runtime), 0u) << runtime << " in Depends: " << depends;
  }
  // zlib1g is the one wanted name without the "lib" prefix, hence the exception. A dependency on a
  // program, such as python3, fails here.
  for (const std::string& name : names) {
    EXPECT_TRUE(name.starts_with("lib") || name == "zlib1g") << name << " in Depends: " << depends;
  }
}

TEST_F(Package, HoldsTheBinaryTheManPageTheLicenseAndTheExamplesOwnedByRoot) {
  // Each line is laid out as by tar -tv: mode, owner/group, size, date, time, path.
  std::string listing = toolOutput({"dpkg-deb", "--contents", deb_}, scratch_.path());
  std::vector<std::string> files;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    // The spaces on both sides make the whole owner column match, not a part of a longer name or
    // of a path.
    EXPECT_NE(line.find(" root/root "), std::string::npos);
    // Folders are held to the ownership check only; their modes and paths stay out of the list
    // compared below.
    if (line.starts_with("d")) continue;
    // The path is what follows the last space, which holds as long as no packaged path contains
    // one.
    std::string path = line.substr(line.rfind(' ') + 1);
    // One character for the file type and nine for the permissions, so the program must be 0755
    // and the other files 0644.
    std::string mode = line.substr(0, 10);
    EXPECT_EQ(mode, path == "./usr/bin/crdforge" ? "-rwxr-xr-x" : "-rw-r--r--");
    files.push_back(path);
  }
  // The archive's order does not matter, but the expected list must itself stay in byte order: a
  // new file goes in at its sorted place. Equality of the whole lists makes an extra file fail as
  // well as a missing one.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"./usr/bin/crdforge", "./usr/share/doc/crdforge/changelog.gz",
                                      "./usr/share/doc/crdforge/copyright",
                                      "./usr/share/doc/crdforge/examples/ci/build-catalog.sh",
                                      "./usr/share/doc/crdforge/examples/ci/to_json.py",
                                      "./usr/share/doc/crdforge/examples/ci/validate.js",
                                      "./usr/share/doc/crdforge/examples/ci/validate.py",
                                      "./usr/share/doc/crdforge/examples/widgets.yaml",
                                      "./usr/share/lintian/overrides/crdforge",
                                      "./usr/share/man/man1/crdforge.1.gz"}));

  std::string root = scratch_.path() + "/root";
  // Extraction only unpacks the files: it runs no maintainer scripts and leaves the system's
  // package database alone.
  toolOutput({"dpkg-deb", "--extract", deb_, root}, scratch_.path());
  // The page a user reads is the page that passed the lint.
  EXPECT_EQ(
      toolOutput({"gzip", "-dc", root + "/usr/share/man/man1/crdforge.1.gz"}, scratch_.path()),
      readFile(std::string(CRDFORGE_BUILD_DIR) + "/man/crdforge.1"));
  EXPECT_EQ(readFile(root + "/usr/share/doc/crdforge/copyright"),
            readFile(std::string(CRDFORGE_SOURCE_DIR) + "/packaging/copyright"));
  for (const char* example : {"widgets.yaml", "ci/build-catalog.sh", "ci/to_json.py"}) {
    EXPECT_EQ(readFile(root + "/usr/share/doc/crdforge/examples/" + example),
              readFile(std::string(CRDFORGE_SOURCE_DIR) + "/examples/" + example))
        << example;
  }
  EXPECT_EQ(
      toolOutput({"gzip", "-dc", root + "/usr/share/doc/crdforge/changelog.gz"}, scratch_.path()),
      readFile(std::string(CRDFORGE_SOURCE_DIR) + "/packaging/changelog"));
  // Stripping removes .symtab but keeps .dynsym, which the dynamic linker needs and which this
  // search does not match.
  std::string sections = toolOutput(
      {"readelf", "--section-headers", "--wide", root + "/usr/bin/crdforge"}, scratch_.path());
  EXPECT_EQ(sections.find(".symtab"), std::string::npos) << "the binary is not stripped";
}

TEST_F(Package, InstalledBinaryWritesWhatTheBuiltOneWrites) {
  std::string root = scratch_.path() + "/root";
  toolOutput({"dpkg-deb", "--extract", deb_, root}, scratch_.path());
  std::string example = std::string(CRDFORGE_SOURCE_DIR) + "/examples/widgets.yaml";

  // Separate folders, since both runs write files of the same names.
  TempDir installed, built;
  RunResult fromPackage =
      runProgram(root + "/usr/bin/crdforge", {"crdforge", example}, installed.path());
  RunResult fromBuild = runCrdforge({example}, built.path());
  EXPECT_EQ(fromPackage.status, 0);
  EXPECT_EQ(fromPackage.err, "");
  EXPECT_EQ(fromPackage.out,
            "JSON schema written to widget_v1alpha1.json\n"
            "JSON schema written to widget_v1.json\n");
  // Stops here if the names differ, so the loop below only reads files that both runs wrote.
  ASSERT_EQ(installed.files(), built.files());
  for (const std::string& name : built.files()) {
    EXPECT_EQ(installed.read(name), built.read(name)) << name;
  }
}

// The recipes run from where the package puts them, by their interpreters: the catalog
// step with the installed binary, then the validation over the installed example.
TEST_F(Package, InstalledRecipesRunFromTheDocumentationFolder) {
  std::string root = scratch_.path() + "/root";
  toolOutput({"dpkg-deb", "--extract", deb_, root}, scratch_.path());
  std::string examples = root + "/usr/share/doc/crdforge/examples";
  TempDir job;
  // Only size breaks the schema; port is there as a value that passes, so exactly one error is
  // expected.
  job.write("widget.yaml",
            "apiVersion: shop.example.com/v1\nkind: Widget\nmetadata: {name: w}\n"
            "spec: {size: 0, port: 80}\n");
  // The relative folder "schemas" is created under the job folder, which is also where the
  // validator runs, so its path pattern finds what this step wrote. CRDFORGE points the script at
  // the unpacked binary.
  RunResult catalog =
      runProgram("/bin/bash",
                 {"bash", examples + "/ci/build-catalog.sh", "schemas", examples + "/widgets.yaml"},
                 job.path(), {{"CRDFORGE", root + "/usr/bin/crdforge"}});
  EXPECT_EQ(catalog.status, 0) << catalog.err;
  RunResult validated = runProgram("/usr/bin/python3",
                                   {"python3", examples + "/ci/validate.py",
                                    "schemas/{group}/{kind}_{version}.json", "widget.yaml"},
                                   job.path());
  // An uncaught Python exception also exits with 1, so the status alone proves little; the exact
  // output below shows that the resource was really judged.
  EXPECT_EQ(validated.status, 1) << validated.err;
  EXPECT_EQ(validated.out,
            "widget.yaml:1: document 1: Widget/w: /spec/size: 0 is less than the minimum of 1\n"
            "1 resource: 0 valid, 1 invalid, 0 without a schema\n");
  // Python may write a bytecode cache beside modules it imports. In an installed folder that would
  // be a file dpkg does not know of and would not remove with the package.
  EXPECT_FALSE(fs::exists(examples + "/ci/__pycache__"));
}

}  // namespace
}  // namespace crdforge::testing
