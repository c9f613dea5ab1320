// The colours of scheduler-plan's charts: the Okabe-Ito palette without its
// black, told apart with any kind of colour blindness, and for each the
// text colour, black or white, that reads better on it.
#ifndef PLAN_CHART_PALETTE_H
#define PLAN_CHART_PALETTE_H

namespace plan {

constexpr int kColourCount = 7;
constexpr const char* kFills[kColourCount] = {"#E69F00", "#56B4E9", "#009E73", "#F0E442",
                                              "#0072B2", "#D55E00", "#CC79A7"};
constexpr const char* kInks[kColourCount] = {"#000000", "#000000", "#000000", "#000000",
                                             "#FFFFFF", "#000000", "#000000"};

}  // namespace plan

#endif
