#pragma once
// The JSON replies of the Microsoft, Xbox Live and Minecraft services, as
// the sign-in reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace auth {

// Microsoft's device code and token endpoints.
struct DeviceCodeReply {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::int64_t expiresIn = 0;
  std::int64_t interval = 0;
  std::string error;
  std::string errorDescription;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("device_code", s.deviceCode);
    v("user_code", s.userCode);
    v("verification_uri", s.verificationUri);
    v("expires_in", s.expiresIn);
    v("interval", s.interval);
    v("error", s.error);
    v("error_description", s.errorDescription);
  }
};

struct TokenReply {
  std::string accessToken;
  std::string error;
  std::string errorDescription;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("access_token", s.accessToken);
    v("error", s.error);
    v("error_description", s.errorDescription);
  }
};

// Xbox Live user and XSTS tokens.
struct XuiClaim {
  std::string uhs;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("uhs", s.uhs);
  }
};

struct DisplayClaims {
  std::vector<XuiClaim> xui;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("xui", s.xui);
  }
};

struct XboxReply {
  std::string token;
  DisplayClaims displayClaims;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("Token", s.token);
    v("DisplayClaims", s.displayClaims);
  }
};

// Minecraft services: the login with Xbox and the player's profile.
struct LoginReply {
  std::string accessToken;
  std::int64_t expiresIn = 0;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("access_token", s.accessToken);
    v("expires_in", s.expiresIn);
  }
};

struct ProfileReply {
  std::string id;
  std::string name;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("name", s.name);
  }
};

}  // namespace auth
