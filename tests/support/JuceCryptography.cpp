// The framework's hashes for the tests' state digests, compiled into the test binary alone: the
// product links no module it does not use. A module's source takes a file of its own.
#include <juce_cryptography/juce_cryptography.cpp>
