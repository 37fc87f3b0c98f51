// names.cpp -- cleaning the 8-byte text fields of a header.
//
// A header text is 8 bytes, blank-padded and not terminated, but a file may
// hold NULs, control bytes, bytes above 127 or lower case in it.  Names and
// free text (user data) keep every character from 32 to 127; keyword-like
// text (the GS_TYPE unit name) keeps only upper-case letters, blanks and
// underscores, raising lower case.  The first byte that is not allowed ends
// the text: it and everything after it become blanks.

#include <ctype.h>

#include "forms/forms.h"

int tavo_cleanup_str(TAVO_HDR *hdr, char *tgt, const char *str, TAVO_BOOL is_user_data) {
  int bits = 0;
  bool ended = false;
  for (int i = 0; i < 8; i++) {
    int c = static_cast<unsigned char>(str[i]);
    if (ended) {
      tgt[i] = ' ';
    } else if (c < 32 || c > 127) {
      tgt[i] = ' ';
      ended = true;
      bits |= TAVO_FIX_UNPRINTABLE;
    } else if (c == ' ' || c == '_' || isupper(c)) {
      tgt[i] = static_cast<char>(c);
    } else if (!is_user_data && islower(c)) {
      tgt[i] = static_cast<char>(toupper(c));
      bits |= TAVO_FIX_LOWERCASE;
    } else if (!is_user_data) {
      // Digits, punctuation and DEL end a keyword.
      tgt[i] = ' ';
      ended = true;
      bits |= TAVO_FIX_NON_ALPHA;
    } else {
      tgt[i] = static_cast<char>(c);
    }
  }
  hdr->fixed |= bits;
  return bits;
}
