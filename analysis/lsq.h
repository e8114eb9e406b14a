#pragma once
// Weighted least-squares K/U/Th assay.
//
// Plain records owned by the caller, plain functions, int results (0 or -1).
// One evaluation: lsq_calc_activity() solves the per-channel responses of the
// pure components from the calibration standards, then fits the
// background-corrected sample over the regions of interest as a linear
// combination of those responses, trying 100 gain factors and keeping the fit
// with the smallest reduced chi-square.
//
// Not reentrant: the diagnostic log "lsq.log" goes through one global handle.

#include <cstdint>
#include <cstdio>

#define LSQ_MAX_COMPONENTS 6
#define LSQ_MAX_CHANNELS 1024
#define LSQ_MAX_ROIS 10
#define LSQ_NAME_LEN 8
#define LSQ_SAMPLE_NAME_LEN 16

struct lsq_spectrum {
    uint64_t live_time;   // microseconds
    uint64_t clock_time;  // microseconds
    int32_t counts[LSQ_MAX_CHANNELS];
};

struct lsq_roi {
    int32_t low;   // inclusive channel bounds
    int32_t high;
};

struct lsq_rois {
    int32_t count;  // 0 to LSQ_MAX_ROIS
    lsq_roi roi[LSQ_MAX_ROIS];
};

// One calibration standard.
struct lsq_component {
    float weight;                          // weight of the standard
    float contents[LSQ_MAX_COMPONENTS];    // content of component i in this standard
    lsq_spectrum calib;                    // spectrum measured on the standard
    lsq_spectrum bg;                       // background to subtract from it
    int64_t summary;                       // non-zero: takes part in the summary alarm
    lsq_rois rois;                         // the component's regions of interest
};

struct lsq_calib {
    int32_t count;                         // number of components, 0 to 6
    float det_limit[LSQ_MAX_COMPONENTS];
    float alarm_limit[LSQ_MAX_COMPONENTS]; // 0 or less: no alarm
    lsq_component comp[LSQ_MAX_COMPONENTS];
};

// Input and result of one evaluation.
struct lsq_sample {
    float weight;
    float summary_limit;
    uint64_t live_time;                    // microseconds
    uint64_t clock_time;                   // microseconds
    int32_t counts[LSQ_MAX_CHANNELS];

    // results
    float activity[LSQ_MAX_COMPONENTS];
    float act_sd[LSQ_MAX_COMPONENTS];
    float chi2;
    float summary_act;
    float norm_summary_act;
    int32_t above_limit[LSQ_MAX_COMPONENTS];
    int32_t below_limit[LSQ_MAX_COMPONENTS];
    int32_t alarm_mask;                    // bit 0 partial, bit 1 summary, bit 2 normalised summary
    int32_t unknown_nuclide;
    float gain_factor;

    // filled by the caller for its consumers; not read by the library
    char comp_name[LSQ_MAX_COMPONENTS][LSQ_NAME_LEN];
    char comp_unit[LSQ_MAX_COMPONENTS][LSQ_NAME_LEN];
    int32_t method_loaded;
    int32_t comp_count;
    char name[LSQ_SAMPLE_NAME_LEN];
    float det_limit[LSQ_MAX_COMPONENTS];
    // Set by the assay engine when the last evaluation failed: the values
    // above are then no result and must not be stored as one.
    int32_t failed;
};

// The assay engine's result record goes by this name too.
typedef lsq_sample sample_t;

struct lsq_matrix {
    int32_t rows;
    int32_t cols;
    double* data;  // rows x cols, row-major
};

// The open diagnostic log of the evaluation in progress, null when none.
extern FILE* lsq_log;

double* alloc_matrix(lsq_matrix* m, int rows, int cols);
void free_matrix(lsq_matrix* m);

// The whole evaluation. reduction: 1 compress to 282 channels, 2 channel pairs
// (512 channels), other values none; both only when nch is 1024.
// rois: extra regions of interest or null. 0, or -1 when the evaluation failed.
int lsq_calc_activity(lsq_sample* sample, lsq_calib* calib, lsq_spectrum* bg, const lsq_rois* rois,
                      int nch, int amatrix, int sum_check, int norm_check, int reduction);

// The evaluation proper, on its own copies of its inputs.
int calc_activity(lsq_sample* sample, const lsq_calib* calib, const lsq_spectrum* bg, const lsq_rois* rois,
                  int nch, float* gain_out, float* spectrum_out, int reduction);

// Weighted linear least squares: np parameters, nobs observations y with
// weights w; the design value of parameter j for observation i is
// x[j * stride + i]. sol (np x 1) receives the solution, norm (np x np) the
// inverse normal matrix with standard errors on its diagonal, work needs
// 3 x np. 0 and the (reduced) chi-square, or -1 when the system is singular.
int lst_sqr(int np, int nobs, const double* y, const double* w, const double* x, int stride,
            lsq_matrix* sol, lsq_matrix* norm, lsq_matrix* work, double* chi2);

// Re-binning by a gain factor x; out[n - 1] is not written.
void gain(double x, const int32_t* in, float* out, int n);

void check_partial_limit(lsq_sample* sample, const lsq_calib* calib, int32_t* mask);
void check_summary_limit(lsq_sample* sample, const lsq_calib* calib, int sum_check, int norm_check,
                         float summary_limit, int32_t* mask, float* summary_act, float* norm_summary_act);
int check_act_over_bg(const lsq_sample* spectrum, const lsq_spectrum* reference, int nch);
int check_unknown(const lsq_sample* test, const lsq_calib* calib, const lsq_spectrum* bg, int nch);

// ROI union: appends the united intervals of in to out (roi_join_sort empties
// out first and sorts by low bound). -1 when out cannot hold the result.
int roi_join_all(const lsq_rois* in, lsq_rois* out);
int roi_join_sort(const lsq_rois* in, lsq_rois* out);

// Channel reductions of a 1024-channel spectrum (in place) and of a bound.
void reduce_spc_iva(int32_t* counts);
int reduce_ch_iva(int bound);
void reduce_spc_loi(int32_t* counts);
int reduce_ch_loi(int bound);
