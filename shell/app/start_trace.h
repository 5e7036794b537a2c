// start_trace.h: a trace of the browser's start for the start benchmark.
//
// Off unless the environment sets QV_TRACE_FIRST_PAINT to a non-empty
// value other than "0". Then the first paint of the page area after the
// first end of all loads writes one line to standard error:
//
//   qv-trace first-paint NS
//
// NS is CLOCK_MONOTONIC in nanoseconds, taken once the paint is done, so a
// benchmark that notes the clock before starting the program gets the time
// from process start to the page on the screen.
#pragma once

class QWidget;

bool StartTrace_Enabled();
// The loads ended with `page_area` showing the active tab: its next paint
// is traced (once per process).
void StartTrace_LoadsEnded(QWidget *page_area);
