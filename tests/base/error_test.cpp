// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "base/error.h"

#include <gtest/gtest.h>

#include "base/gotext.h"

namespace base {
namespace {

TEST(Error, WrapsTheFirstErrorArgument) {
  Error missing = Error::New("open x: no such file or directory", ErrorTag::notExist);
  Error wrapped = Errorf("unable to read configuration file {}: {}", Quote("x"), missing);
  EXPECT_EQ(wrapped.Message(), "unable to read configuration file \"x\": open x: no such file or directory");
  EXPECT_TRUE(wrapped.Is(ErrorTag::notExist));
  EXPECT_FALSE(wrapped.Is(ErrorTag::rpcStatus));
  Error rpc = Error::New("rpc error", ErrorTag::rpcStatus, 9);
  Error outer = Errorf("command {} error: {}", "restore", Errorf("unable to restore: {}", rpc));
  // The search passes two layers of wrapping before it reaches rpc and its code 9.
  EXPECT_EQ(outer.Find(ErrorTag::rpcStatus).RpcCode(), 9);
  EXPECT_TRUE(Error().Ok());
  EXPECT_FALSE(Errorf("plain {}", 1).Cause());
}

}  // namespace
}  // namespace base
