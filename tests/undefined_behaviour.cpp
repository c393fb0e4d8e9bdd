// A program that overflows a signed integer: UndefinedBehaviorSanitizer
// reports it and halts, which the sanitized launcher's own test relies on.
#include <climits>  // INT_MAX

int main(int argc, char**) {
  volatile int largest = INT_MAX;
  return largest + argc;
}
