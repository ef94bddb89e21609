// tallowmark: the command-line host of the signing control.
#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "usage: tallowmark run|store|demo-pki|inspect|demo ...\n");
  return 2;
}
