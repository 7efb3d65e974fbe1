#pragma once
// QCOMPARE for JSON documents: QTest's own comparison cannot take them (the
// document converts to too many types), so this one compares and prints both.

#include <QTest>
#include <nlohmann/json.hpp>

#define JSON_COMPARE(actual, expected)                                                         \
  do {                                                                                         \
    const nlohmann::ordered_json json_actual_ = (actual);                                      \
    const nlohmann::ordered_json json_expected_ = (expected);                                  \
    QVERIFY2(json_actual_ == json_expected_,                                                   \
             ("actual " + json_actual_.dump() + "\n expected " + json_expected_.dump()).c_str()); \
  } while (false)
