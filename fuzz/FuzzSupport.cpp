/*
 * Makes scratch folders and inspects the host's network interfaces for the fuzz targets, ending
 * the process when either cannot be done or an interface other than "lo" exists.
 */
#include "FuzzSupport.h"

#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace fuzz {

std::string ScratchFolder() {
  const char* temp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp then overwrites the six X's inside this string.
  std::string folder =
      std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/fuzz-XXXXXX";
  Require(mkdtemp(folder.data()) != nullptr, "a scratch folder can be made");
  return folder + "/";
}

void RequireLoopbackOnly() {
  struct if_nameindex* interfaces = if_nameindex();
  Require(interfaces != nullptr, "the network interfaces can be listed");
  bool loopback_only = true;
  // The list ends with an entry of index 0 and null name, which strcmp must not reach.
  for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
    if (std::strcmp(i->if_name, "lo") != 0) loopback_only = false;
  }
  if_freenameindex(interfaces);
  if (!loopback_only) {
    std::fprintf(stderr,
                 "this target sends requests to addresses that its inputs name: run it in a "
                 "network namespace of its own, as scripts/fuzz.sh does\n");
    std::exit(2);
  }
}

}  // namespace fuzz
