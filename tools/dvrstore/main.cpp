// dvrstore: the operator's tool over the recording library. `dvrstore --help` lists the commands.
#include <string>
#include <vector>

#include "Tool.h"

int main(int argc, char** argv) {
  return tool::RunTool(std::vector<std::string>(argv, argv + argc));
}
