#pragma once
// QOR_SANITIZED is defined when the build runs under a sanitizer that reserves a large address
// space (address, thread or memory), for the tests that limit memory and must skip there.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QOR_SANITIZED 1
#endif
#endif
