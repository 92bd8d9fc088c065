// Nothing of its own: the target that makes the precompiled header every
// test program reuses (tests/CMakeLists.txt).
