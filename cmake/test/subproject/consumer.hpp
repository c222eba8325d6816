/*
 * Exports one function from the shared library, even under hidden default visibility.
 */
#pragma once

[[gnu::visibility("default")]] int consumer_vector_size(int n);
