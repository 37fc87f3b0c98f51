// gsb_write.cpp -- the binary grid file writer (the checks that every form
// needs are model/write.cpp's, the opening and closing of the file
// forms.cpp's).
//
// The writer never re-reads the input file: it writes the header images the
// loader kept and the grid values held in memory, both in the host's byte
// order.  When the output's byte order differs, each record is reversed on a
// copy just before it is written; nothing in the handle is swapped.  The
// output always has the 4 zero bytes after every integer, whatever the
// loaded file had: the images mirror that padded layout byte for byte.

#include <string.h>

#include "base/base.h"
#include "forms/forms_internal.h"
#include "model/model.h"
#include "check/check.h"

static_assert(sizeof(TAVO_FILE_OV) == TAVO_REC_BYTES, "overview image is the padded record");
static_assert(sizeof(TAVO_FILE_SF) == TAVO_REC_BYTES, "sub-file image is the padded record");
static_assert(sizeof(TAVO_FILE_GS) == TAVO_GS_BYTES, "grid-shift image is the file record");
static_assert(sizeof(float[4]) == TAVO_GS_BYTES, "a node is written as four floats");
static_assert(sizeof(TAVO_FILE_END) == TAVO_GS_BYTES, "end image is the file record");

namespace {

// The numbers of a header image in the output's byte order, each as its
// kind in the field table says: an integer, whose 4 pad bytes are written
// as zero whatever the image holds, or a double.
void put_numbers(void *image, const TAVO_FIELD *fields, TAVO_BOOL swap_data) {
  for (int i = 0; i < TAVO_NUM_FIELDS; i++) {
    void *v = tavo_field_value(image, &fields[i]);
    if (fields[i].kind == TAVO_FIELD_INT) {
      memset(static_cast<char *>(v) + sizeof(int), 0, sizeof(int));
      if (swap_data) tavo_swap_int(static_cast<int *>(v), 1);
    } else if (fields[i].kind == TAVO_FIELD_DOUBLE && swap_data) {
      tavo_swap_dbl(static_cast<double *>(v), 1);
    }
  }
}

// The repaired overview image, in the output's byte order.
void write_ov_bin(FILE *fp, TAVO_HDR *hdr, TAVO_BOOL swap_data) {
  // Standard keywords and clean texts go out, whatever the loaded file held.
  tavo_validate_ov(hdr, nullptr, 0);

  TAVO_FILE_OV ov = *hdr->overview;
  put_numbers(&ov, tavo_ov_fields, swap_data);
  fwrite(&ov, sizeof ov, 1, fp);
}

// Nodes written per stream call.
constexpr int BATCH = 256;

// One active sub-file: its repaired header image, then its nodes.
void write_one_sf_bin(FILE *fp, TAVO_HDR *hdr, const TAVO_REC *rec, TAVO_BOOL swap_data) {
  tavo_validate_sf(hdr, nullptr, rec->rec_num, 0);

  TAVO_FILE_SF sf = hdr->subfiles[rec->rec_num];
  put_numbers(&sf, tavo_sf_fields, swap_data);
  fwrite(&sf, sizeof sf, 1, fp);

  // Node order as held: rows south to north, each row east to west.
  // Nodes go out in batches so that a large grid costs few stream calls.
  float batch[BATCH][4];
  int filled = 0;
  for (int i = 0; i < rec->num; i++) {
    float *gs = batch[filled];
    tavo_node_to_file(rec, i, gs);
    if (swap_data) tavo_swap_flt(gs, 4);
    if (++filled == BATCH || i == rec->num - 1) {
      fwrite(batch, TAVO_GS_BYTES, static_cast<size_t>(filled), fp);
      filled = 0;
    }
  }
}

void write_end_bin(FILE *fp) {
  TAVO_FILE_END er;
  memcpy(er.n_end, "END     ", sizeof er.n_end);
  memset(er.filler, 0, sizeof er.filler);
  fwrite(&er, sizeof er, 1, fp);
}

// The whole binary file onto fp.
void write_bin(FILE *fp, TAVO_HDR *hdr, int byte_order) {
  TAVO_BOOL swap_data;
  switch (byte_order) {
    case TAVO_ENDIAN_BIG:
      swap_data = !tavo_is_big_endian();
      break;
    case TAVO_ENDIAN_LITTLE:
      swap_data = tavo_is_big_endian();
      break;
    case TAVO_ENDIAN_NATIVE:
      swap_data = TAVO_FALSE;
      break;
    default:
      swap_data = hdr->swap_data ? TAVO_TRUE : TAVO_FALSE;
      break;
  }

  write_ov_bin(fp, hdr, swap_data);
  // Each grid is followed by its sub-grids, depth first.  A record cut away
  // by an extent is left out with all its descendants.
  for (TAVO_REC *r = hdr->first_parent; r != nullptr; r = tavo_next_in_tree(r, nullptr, r->active))
    if (r->active) write_one_sf_bin(fp, hdr, r, swap_data);
  write_end_bin(fp);
}

}  // namespace

TAVO_BOOL tavo_is_big_endian(void) {
  const int one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 0 ? TAVO_TRUE : TAVO_FALSE;
}

int tavo_write_file_bin(TAVO_HDR *hdr, const char *path, int byte_order) {
  return tavo_write_stream_file(hdr, path, "wb", write_bin, byte_order);
}
