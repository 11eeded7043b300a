// Every fault point of every road of the demo, one failing at a time. Each
// road is one test; the summary line names the points tried and any that
// misbehaved, and a failure names the point so that it can be rerun alone:
//   QOR_TORTURE_POINT=<road>:<point> TortureTest --gtest_filter=*<road>*
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "torture.h"

namespace torture {
// Names a road in gtest's messages.
void PrintTo(const RoadDef& road, std::ostream* os) { *os << road.pszName; }
}  // namespace torture

namespace {

std::vector<torture::RoadDef> AllRoads() {
    std::vector<torture::RoadDef> roads;
    for (auto list : {torture::DeviceRoads(), torture::RecordRoads(), torture::RelayRoads()})
        for (auto& r : list) roads.push_back(r);
    return roads;
}

class Torture : public ::testing::TestWithParam<torture::RoadDef> {};

TEST_P(Torture, EveryFaultPointBehaves) {
    const torture::RoadDef& road = GetParam();
    torture::RoadReport report = torture::TortureRoad(road);
    std::printf("[torture] %-13s %3d fault points tried, %zu misbehaving, %zu not reached in that run, %zu transient\n",
                report.strRoad.c_str(), report.nPoints, report.misbehaving.size(), report.notReached.size(),
                report.transient.size());
    if (std::getenv("QOR_TORTURE_VERBOSE") != nullptr)
        for (const auto& p : report.points) std::printf("[torture]   %s\n", p.c_str());
    for (const auto& t : report.transient) std::printf("[torture]   transient: %s\n", t.c_str());
    for (const auto& m : report.misbehaving)
        ADD_FAILURE() << "road " << report.strRoad << ", point " << m
                      << "\n  rerun alone: QOR_TORTURE_POINT=" << report.strRoad << ":" << m.substr(0, m.find(':'))
                      << " --gtest_filter=*" << report.strRoad << "*";
    EXPECT_GT(report.nPoints, 0) << "the road has no fault points";
}

INSTANTIATE_TEST_SUITE_P(Roads, Torture, ::testing::ValuesIn(AllRoads()),
                         [](const ::testing::TestParamInfo<torture::RoadDef>& info) {
                             return std::string(info.param.pszName);
                         });

}  // namespace
