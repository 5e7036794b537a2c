// cpu_features.h: whether AES and GHASH use the processor's AES and
// carry-less multiply instructions (x86-64 processors that have them) or
// the portable code. Both give the same bytes; the instructions are faster
// and take the same time for every key and text.
#pragma once

// 1 when the instructions are used.
int Crypto_UsesHardware();
// 0 makes every later call use the portable code (for tests that compare
// the two, and for benchmarks of the portable code); 1 uses the
// instructions where the processor has them (AES, PCLMULQDQ, SSSE3 and
// SSE4.1 together). Tests call it to run the same vectors both ways.
void Crypto_SetHardware(int on);
