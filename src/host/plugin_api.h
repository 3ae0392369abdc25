// plugin_api.h - the C interface between a host program and the TORV plug-in.
//
// The plug-in exports one symbol, queryExport; every other entry is found through
// it by name. The host installs its callbacks through the registration function
// it passes to modelInit. This header is shared by the plug-in and the torv host.
#ifndef TORV_HOST_PLUGIN_API_H
#define TORV_HOST_PLUGIN_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Host callbacks (slots filled by the registration function). */
typedef void (*TorvAbortFn)(void);
typedef void (*TorvAddBlockFn)(int n);
typedef int (*TorvEatMessagesFn)(void);
typedef void (*TorvGetFileNameFn)(int* unit, char* name, int* length);
typedef void (*TorvOutputTextFn)(const char* text, int length);
typedef void (*TorvRecordDataFn)(int n);
typedef void (*TorvSendJacobianFn)(int* a1, int* a2, int* a3, int* a4, const char* name, int* ns,
                                   int* nc, int* no, void* data, int* status);
typedef int (*TorvCrtPlotFn)(float* x, float* y, int* code, int* op);
typedef void (*TorvMatlabFn)(void);

/* Registration: called once per callback name with the address of its slot. */
typedef int (*TorvRegisterFn)(const char* name, void** slot);

/* Entries reached through queryExport. */
typedef int (*TorvQueryExportFn)(const char* name, void** address);
typedef void (*TorvModelInitFn)(const char* firstArgument, char* argumentText,
                                TorvRegisterFn registerCallback);
typedef int (*TorvExecSimCommandFn)(const char* text, int length, int* status);
typedef void (*TorvQuitSimModelFn)(void);
typedef void (*TorvTestSizeFn)(int* result);

/* hostQuery: read-only questions a host may ask at any time, before modelInit too, for its own
   conveniences (completion, --version, a progress line). No question runs model code or changes
   the executive's state. `subject` is the question's argument (may be null when it needs none).
   Texts are written NUL-terminated into `answer`, cut to `size` bytes; the result is the whole
   text's length, so a result >= size means "ask again with a larger buffer". Word lists are
   upper-case words, each followed by ";". TORV_QUERY_BLOCK_STORAGE writes a void* instead
   (size must be at least sizeof(void*)) and returns 1, or 0 for a block not registered yet.
   An unknown question returns -1 and writes nothing. */
typedef int (*TorvHostQueryFn)(int question, const char* subject, void* answer, int size);
/* openModelFile, offered only by a plug-in that reads its model from a file (fmu.so): called
   before any other entry; 1 when the model was read (error then holds notes for the user,
   lines split by newlines), 0 with a reason in error. */
typedef int (*TorvOpenModelFileFn)(const char* path, char* error, int size);
enum {
  TORV_QUERY_COMMAND_WORDS = 1,    /* every command word, full spellings */
  TORV_QUERY_SWITCH_WORDS = 2,     /* subject: a command word or abbreviation; its switch words */
  TORV_QUERY_SYSTEM_NAMES = 3,     /* the system variable names */
  TORV_QUERY_HELP_LIBRARY = 4,     /* the path of the help library file HELP reads */
  TORV_QUERY_VERSION = 5,          /* the executive's version text */
  TORV_QUERY_BLOCK_STORAGE = 6,    /* subject: a storage block name without slashes */
  TORV_QUERY_PREPARE_LIST = 7,     /* the PREPARE list in the layout of a run-data names file,
                                      without run lines (logging/run_data_names.h); "" when empty */
  TORV_QUERY_ERROR_COUNT = 8,      /* the number of error messages written since start-up, as a
                                      decimal text: a host compares it around a command line */
  TORV_QUERY_RUN_DATA_FILE = 9,    /* the run-data file the last run record went to ("" before) */
  TORV_QUERY_ANALYSIS_LIST = 10,   /* subject STATES, CONTROLS or OBSERVABLES: the entries of
                                      that ANALYZE list as listings name them ("X(3);") */
  TORV_QUERY_ANALYSIS_RESULT = 11, /* subject EIGENVALUES, ZEROS or POLES: "re im;" pairs of the
                                     last EIGEN or ZEROS listing in full precision, in listing
                                     order; GAIN: the last ZEROS gain */
  TORV_QUERY_TITLE = 12            /* the run title TITLE, trailing blanks removed */
};

/* The plot stream handed to crtPlot: the operation codes (the op argument) and the codes that
   close the plot file at an end of plot (operation 2). */
enum {
  TORV_PLOT_BEGIN = 0,      /* x, y page size; code the plot unit */
  TORV_PLOT_MOVE_DRAW = 1,  /* code 0 move with the pen up, else draw */
  TORV_PLOT_END = 2,        /* x = 0 keeps the page */
  TORV_PLOT_ORIGIN = 3,     /* offsets added to later points */
  TORV_PLOT_SCALE = 4,      /* factors applied to later points */
  TORV_PLOT_PEN = 5,        /* code: style x 100 + width x 10 + colour; 0 the defaults */
  TORV_PLOT_COLOUR = 6,     /* code: colour */
  TORV_PLOT_WIDTH = 7,      /* code: width */
  TORV_PLOT_STYLE = 8,      /* code: style */
  TORV_PLOT_TEXT = 9,       /* begin: length and height, code 0/1 direction; end: position, -1 */
  TORV_PLOT_CHARACTER = 10, /* origin of the character cell, code the character */
  TORV_PLOT_CURVE = 11,     /* axis lengths, code the curve's PREPARE entry */
  TORV_PLOT_X_RANGE = 12,   /* low and high end, code 1 when logarithmic */
  TORV_PLOT_Y_RANGE = 13,   /* low and high end, code 1 when logarithmic */
  TORV_PLOT_FREQUENCY_INFO = 14,
  /* The host's key: these three reach crtPlot alone, never a plot file, and change nothing
     drawn. Curves are numbered 1, 2, ... in the order the plot draws them. */
  TORV_PLOT_KEY_NAME = 20,  /* right after the plot's scale, for every curve in turn, one call
                               per character of its name: x the curve's number, y its place in
                               the PREPARE list (0 when it has none), code the character */
  TORV_PLOT_KEY_CURVE = 21, /* code a curve's number: the drawing that follows, up to the next
                               curve begin, origin, end of plot or KEY_CURVE, is that curve's;
                               code 0: what follows belongs to no curve */
  TORV_PLOT_KEY_TITLE = 22, /* code a curve's number: the next text (operation 9 to its end)
                               is the title of that curve's own axis */
  TORV_PLOT_FINAL_CLOSE = 9999,
  TORV_PLOT_POSTSCRIPT_CLOSE = 9998
};

/* Status word values returned through execSimCommand. */
enum { TORV_STATUS_RUN = 0, TORV_STATUS_WAITING = 1, TORV_STATUS_FINISHED = -1 };

#ifdef __cplusplus
}
#endif

#endif
