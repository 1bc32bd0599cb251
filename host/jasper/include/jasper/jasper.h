/* The part of JasPer's interface that the filter calls, under JasPer's names and types, with the
 * three additions of the host's build (jas_zarnex_stream_fopen, jas_image_getscanlines_zarnex and
 * the two-argument jas_init). Decoding is done by OpenJPEG, colour management by Little CMS. */
#ifndef NELD_HOST_JASPER_H
#define NELD_HOST_JASPER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Memory ---- */

void* jas_malloc(size_t size);
void jas_free(void* ptr);

/* ---- Streams ---- */

typedef void jas_stream_obj_t;

/* Operations in JasPer's order: read, write, seek, close. */
typedef struct {
    int (*read_)(jas_stream_obj_t* obj, char* buf, unsigned cnt);
    int (*write_)(jas_stream_obj_t* obj, const char* buf, unsigned cnt);
    long (*seek_)(jas_stream_obj_t* obj, long offset, int origin);
    int (*close_)(jas_stream_obj_t* obj);
} jas_stream_ops_t;

#define JAS_STREAM_READ 0x0001
#define JAS_STREAM_WRITE 0x0002
#define JAS_STREAM_BINARY 0x0008

#define JAS_STREAM_EOF 0x0001
#define JAS_STREAM_ERR 0x0002

#define JAS_STREAM_MAXPUTBACK 16
#define JAS_STREAM_BUFSIZE 8192

typedef struct {
    int openmode_;
    int bufmode_;
    int flags_;
    unsigned char* bufbase_;
    unsigned char* bufstart_;
    int bufsize_;
    unsigned char* ptr_; /* next byte to hand out */
    int cnt_;            /* bytes left in the buffer */
    unsigned char tinybuf_[JAS_STREAM_MAXPUTBACK + 1];
    const jas_stream_ops_t* ops_;
    jas_stream_obj_t* obj_;
    long rwcnt_;
    long rwlimit_;
} jas_stream_t;

/* The object of a stream made by jas_zarnex_stream_fopen: its first member is the host stream
 * that the stream's operations read from, which the caller fills in. */
typedef struct {
    void* hostStream;
} jas_zarnex_stream_obj_t;

/* A read stream bound to no file; its obj_ is a jas_zarnex_stream_obj_t released with jas_free,
 * its ops_ deliver no data until the caller replaces them. Only read modes are accepted. */
jas_stream_t* jas_zarnex_stream_fopen(const char* mode);
int jas_stream_close(jas_stream_t* stream);
int jas_stream_read(jas_stream_t* stream, void* buf, size_t cnt);
int jas_stream_getc(jas_stream_t* stream);
long jas_stream_seek(jas_stream_t* stream, long offset, int origin);
long jas_stream_tell(jas_stream_t* stream);

/* The create-stream callback of the host's build: stores a fresh host stream in *out and returns
 * it. This build keeps it but never calls it: every stream it reads is handed to it. */
typedef void* (*jas_zarnex_create_stream_t)(void** out);

/* Keeps the operations table and the one-entry callback table; returns 0. */
int jas_init(const jas_stream_ops_t* ops, const jas_zarnex_create_stream_t* callbacks);
const jas_stream_ops_t* jas_zarnex_stream_ops(void);
const jas_zarnex_create_stream_t* jas_zarnex_create_callbacks(void);

/* ---- Messages ---- */

int jas_eprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- Matrices ---- */

typedef int_fast32_t jas_seqent_t;
typedef int_fast32_t jas_matind_t;

typedef struct {
    int flags_;
    jas_matind_t xstart_;
    jas_matind_t ystart_;
    jas_matind_t xend_;
    jas_matind_t yend_;
    jas_matind_t numrows_;
    jas_matind_t numcols_;
    jas_seqent_t** rows_;
    jas_matind_t maxrows_;
    jas_seqent_t* data_;
    jas_matind_t datasize_;
} jas_matrix_t;
typedef jas_matrix_t jas_seq2d_t;

jas_matrix_t* jas_seq2d_create(jas_matind_t xstart, jas_matind_t ystart, jas_matind_t xend,
                               jas_matind_t yend);
void jas_matrix_destroy(jas_matrix_t* matrix);

/* ---- Colour spaces ---- */

typedef int jas_clrspc_t;

#define JAS_CLRSPC_FAM_UNKNOWN 0
#define JAS_CLRSPC_FAM_XYZ 1
#define JAS_CLRSPC_FAM_LAB 2
#define JAS_CLRSPC_FAM_GRAY 3
#define JAS_CLRSPC_FAM_RGB 4
#define JAS_CLRSPC_FAM_YCBCR 5

#define jas_clrspc_create(fam, mbr) (((fam) << 8) | (mbr))
#define jas_clrspc_fam(clrspc) ((clrspc) >> 8)
#define jas_clrspc_mbr(clrspc) ((clrspc)&0xff)
#define jas_clrspc_isgeneric(clrspc) (!jas_clrspc_mbr(clrspc))
#define jas_clrspc_isunknown(clrspc) ((clrspc)&JAS_CLRSPC_UNKNOWNMASK)

#define JAS_CLRSPC_UNKNOWNMASK 0x4000
#define JAS_CLRSPC_UNKNOWN 0x4000
#define JAS_CLRSPC_CIEXYZ 0x101
#define JAS_CLRSPC_CIELAB 0x201
#define JAS_CLRSPC_GENGRAY 0x300
#define JAS_CLRSPC_SGRAY 0x301
#define JAS_CLRSPC_GENRGB 0x400
#define JAS_CLRSPC_SRGB 0x401
#define JAS_CLRSPC_GENYCBCR 0x500
#define JAS_CLRSPC_SYCBCR 0x501

#define JAS_CMXFORM_INTENT_PER 0
#define JAS_CMXFORM_INTENT_RELCLR 1
#define JAS_CMXFORM_INTENT_ABSCLR 2
#define JAS_CMXFORM_INTENT_SAT 3

struct jas_zarnex_profile_data;

/* A colour-management profile: a colour space, and for profiles read from a file its ICC data. */
typedef struct {
    jas_clrspc_t clrspc;
    struct jas_zarnex_profile_data* data_;
} jas_cmprof_t;

/* Only sRGB and sGray can be made from a colour-space code; others give none. */
jas_cmprof_t* jas_cmprof_createfromclrspc(int clrspc);
void jas_cmprof_destroy(jas_cmprof_t* prof);

/* ---- Images ---- */

typedef int_fast32_t jas_image_coord_t;
typedef int_fast32_t jas_image_cmpttype_t;

#define JAS_IMAGE_CT_UNKNOWN 0x10000
#define JAS_IMAGE_CT_COLOR(n) ((n)&0x7fff)
#define JAS_IMAGE_CT_OPACITY 0x08000

#define JAS_CLRSPC_CHANIND_GRAY_Y 0
#define JAS_CLRSPC_CHANIND_RGB_R 0
#define JAS_CLRSPC_CHANIND_RGB_G 1
#define JAS_CLRSPC_CHANIND_RGB_B 2
#define JAS_CLRSPC_CHANIND_YCBCR_Y 0
#define JAS_CLRSPC_CHANIND_YCBCR_CB 1
#define JAS_CLRSPC_CHANIND_YCBCR_CR 2

/* A component: its origin in its own sample units, its steps on the reference grid, its size in
 * samples, precision and signedness; data_ holds width_ × height_ samples, row after row. */
typedef struct {
    jas_image_coord_t tlx_;
    jas_image_coord_t tly_;
    jas_image_coord_t hstep_;
    jas_image_coord_t vstep_;
    jas_image_coord_t width_;
    jas_image_coord_t height_;
    unsigned prec_;
    int sgnd_;
    void* stream_; /* unused: samples live in data_ */
    unsigned cps_;
    jas_image_cmpttype_t type_;
    int32_t* data_;
} jas_image_cmpt_t;

struct jas_zarnex_image_data;

typedef struct {
    jas_image_coord_t tlx_;
    jas_image_coord_t tly_;
    jas_image_coord_t brx_;
    jas_image_coord_t bry_;
    unsigned numcmpts_;
    unsigned maxcmpts_;
    jas_image_cmpt_t** cmpts_;
    jas_clrspc_t clrspc_;
    jas_cmprof_t* cmprof_;
    struct jas_zarnex_image_data* data_;
} jas_image_t;

#define jas_image_numcmpts(image) ((image)->numcmpts_)
#define jas_image_clrspc(image) ((image)->clrspc_)
#define jas_image_cmprof(image) ((image)->cmprof_)
#define jas_image_tlx(image) ((image)->tlx_)
#define jas_image_tly(image) ((image)->tly_)
#define jas_image_brx(image) ((image)->brx_)
#define jas_image_bry(image) ((image)->bry_)
#define jas_image_width(image) ((image)->brx_ - (image)->tlx_)
#define jas_image_height(image) ((image)->bry_ - (image)->tly_)
#define jas_image_cmptwidth(image, cmptno) ((image)->cmpts_[cmptno]->width_)
#define jas_image_cmptheight(image, cmptno) ((image)->cmpts_[cmptno]->height_)
#define jas_image_cmpthstep(image, cmptno) ((image)->cmpts_[cmptno]->hstep_)
#define jas_image_cmptvstep(image, cmptno) ((image)->cmpts_[cmptno]->vstep_)
#define jas_image_cmpttlx(image, cmptno) ((image)->cmpts_[cmptno]->tlx_)
#define jas_image_cmpttly(image, cmptno) ((image)->cmpts_[cmptno]->tly_)
#define jas_image_cmptprec(image, cmptno) ((image)->cmpts_[cmptno]->prec_)
#define jas_image_cmptsgnd(image, cmptno) ((image)->cmpts_[cmptno]->sgnd_)
#define jas_image_cmpttype(image, cmptno) ((image)->cmpts_[cmptno]->type_)

/* Format identifiers of the two formats this build decodes. */
#define JAS_ZARNEX_FMT_JP2 0
#define JAS_ZARNEX_FMT_JPC 1

/* The format of the data at the stream's position (which is left unchanged), or -1. */
int jas_image_getfmt(jas_stream_t* in);
/* Decodes a JP2 file or a raw codestream; fmt -1 guesses. Failures print through jas_eprintf.
 * The tiles of a codestream tiled in rows are decoded a row of tiles at a time as the image's rows
 * are asked for (jas_image_getscanlines_zarnex, in order), reading them from the stream, which
 * must then stay open over the same data until the image is destroyed; optstr "whole" decodes
 * every image whole, leaving the stream free. */
jas_image_t* jas_image_decode(jas_stream_t* in, int fmt, const char* optstr);
void jas_image_destroy(jas_image_t* image);
void jas_image_clearfmts(void);

/* A new image in the profile's colour space (sRGB only), 3 unsigned 8-bit components on the full
 * reference grid (4 with the image's opacity); none when the image's colour space cannot be
 * converted. It shares the image's samples, so either may be destroyed first, and converts each
 * row as jas_image_getscanlines_zarnex asks for it: its components hold no samples of their own,
 * and the rows of an image decoded a row of tiles at a time must be asked for in order. */
jas_image_t* jas_image_chclrspc(jas_image_t* image, jas_cmprof_t* outprof, int intent);

/* Unpacks reference-grid row y (height must be 1) from column x over width columns into dest,
 * and the components beyond the colour ones into alphaDest (8 bits each, interleaved per pixel
 * in component order). Colour images (RGB family, or three or more components of another
 * family) give 8-bit samples; a single gray component gives its samples at 1, 2, 4, 8 or 16 bits
 * (the smallest that holds its precision, 16 bits big-endian); gray with alphaDest gives the gray
 * sample at min(n x precision, 8) bits. matrix is scratch of at least width columns; nothing is
 * written past destStride. Returns 0, or -1 when the arguments do not fit the image. */
int jas_image_getscanlines_zarnex(jas_image_t* image, jas_image_coord_t x, jas_image_coord_t y,
                                  jas_image_coord_t width, jas_image_coord_t height,
                                  jas_matrix_t* matrix, unsigned char* dest, long destStride,
                                  unsigned char* alphaDest);

#ifdef __cplusplus
}
#endif

#endif
