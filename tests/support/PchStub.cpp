// Compiles the precompiled headers that the test targets reuse.
