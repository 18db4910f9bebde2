/*
 * Builds the form and expects the panel PNLME on top.
 */
#include "support/testsupport.h"
#include "form/unit1.h"
#include <gtest/gtest.h>
TEST(Smoke, BuildsForm) { FormSession s; EXPECT_EQ(s.topPanel(), s->PNLME); }
