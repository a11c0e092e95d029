// talvex-agent-sim: simulated agents for trying and loading a Talvex server.
#include "common/log.h"
#include "sim.h"

int main(int argc, char** argv) {
  talvex::agentsim::SimConfig config;
  if (auto status = talvex::agentsim::ParseCommandLine(argc, argv, config)) return *status;
  talvex::common::SetLevel(talvex::common::Level::Info);
  return talvex::agentsim::RunSim(config);
}
