/*
 * Exits with 0 only when the consumer library counts 3 values.
 */
#include <cstdio>

#include "consumer.hpp"

int main() {
  const int size = consumer_vector_size(3);
  std::printf("vector of %d\n", size);
  return size == 3 ? 0 : 1;
}
