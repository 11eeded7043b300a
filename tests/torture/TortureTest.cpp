// Every fault point of every road of the demo, one failing at a time. Each
// road is one test; the summary line names the points tried and any that
// misbehaved, and a failure names the point so that it can be rerun alone:
//   QOR_TORTURE_POINT=<road>:<point> TortureTest --gtest_filter=*<road>*
#include <gtest/gtest.h>

#include <string>

#include "torture.h"

namespace {

class Torture : public ::testing::TestWithParam<torture::RoadDef> {};

TEST_P(Torture, EveryFaultPointBehaves) {
    const torture::RoadDef& road = GetParam();
    torture::RoadReport report = torture::TortureRoad(road);
    torture::ReportRoad(report, "torture", "fault points", "point");
    EXPECT_GT(report.nPoints, 0) << "the road has no fault points";
}

INSTANTIATE_TEST_SUITE_P(Roads, Torture, ::testing::ValuesIn(torture::AllRoads()),
                         [](const ::testing::TestParamInfo<torture::RoadDef>& info) {
                             return std::string(info.param.pszName);
                         });

}  // namespace
