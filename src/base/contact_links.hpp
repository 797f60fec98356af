#pragma once

#include <string>

// Where users reach the product's people; supplied by whoever deploys it.
struct ContactLinks
{
    std::string home_url = "https://velquor.example";
    std::string whatsapp_url = "https://wa.me/0000000000";
    std::string youtube_url = "https://www.youtube.com/@velquor";
    std::string telegram_url = "https://t.me/velquor";
    std::string support_email = "support@velquor.example";
};
