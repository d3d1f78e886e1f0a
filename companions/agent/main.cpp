// orvanta-agent: the mode is its single argument.
#include <cstdio>

int main(int argc, char** argv) {
  std::fputs("usage: orvanta-agent host|catalog|login|ask|draft\n", stderr);
  return 2;
}
