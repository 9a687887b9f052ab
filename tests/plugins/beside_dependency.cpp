// A library that a test plug-in needs and that is shipped in the plug-in's own folder.
extern "C" __attribute__((visibility("default"))) int kuta_beside_dependency_value(int x) { return 2 * x + 1; }

// A count that the library keeps: each copy of the library in a process keeps its own.
extern "C" __attribute__((visibility("default"))) int kuta_beside_dependency_count() {
  static int count = 0;
  return ++count;
}
