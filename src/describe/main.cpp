// Writes the component description table as JSON, to the file named by the one argument.
//
// The Python package ships that file, so describing a component needs no native call and the
// descriptions always come from the very table the engine's builders are tested against.
#include <cstdio>
#include <fstream>

#include "components/catalog.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << keldrun::components::describe_components_json() << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
