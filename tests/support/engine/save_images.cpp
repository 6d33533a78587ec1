// Saves images from the engine (DOCKER_HOST) to a file through the adapter's SaveImages: the
// benchmark's probe of memory use on large exports. Usage: save_images IMAGE:TAG... FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "docker/docker.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IMAGE:TAG... FILE\n", argv[0]);
    return 2;
  }
  std::vector<velka::docker::Image> images;
  for (int i = 1; i < argc - 1; ++i) {
    std::string ref = argv[i];
    auto colon = ref.rfind(':');
    bool tagged = colon != std::string::npos && ref.find('/', colon) == std::string::npos;
    images.push_back({tagged ? ref.substr(0, colon) : ref, tagged ? ref.substr(colon + 1) : ""});
  }
  int fd = ::open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  velka::io::FdOutput out(fd);
  auto saved = velka::docker::saveImages(velka::Context(), out, images);
  ::close(fd);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().text().c_str());
    return 1;
  }
  return 0;
}
