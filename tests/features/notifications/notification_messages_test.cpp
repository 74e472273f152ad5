/*
 * Checks the notification domain's text builders and its enum-to-text conversions. The
 * registration and report-ready messages are compared whole, line breaks and punctuation included,
 * so any wording change fails here. The channel, type and status texts are pinned exactly; status
 * text round-trips, and any text that is not an exact match reads back as pending.
 */
#include "features/notifications/domain/notification.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(NotificationMessages, RegistrationNamesTheLabThePatientAndEveryTest)
{
    // The tests are joined with ", " in the order given, and the lab name appears both in the
    // registration line and in the closing thanks.
    EXPECT_EQ(NotificationMessageBuilder::patientRegistration(QStringLiteral("Sunrise Diagnostics"),
                  QStringLiteral("PT-00012"), QStringLiteral("Asha Rao"),
                  {QStringLiteral("Complete Blood Count"), QStringLiteral("Lipid Profile"), QStringLiteral("ESR")}),
        QStringLiteral("Hello Asha Rao,\n"
                       "Your registration at Sunrise Diagnostics has been completed successfully.\n"
                       "Patient ID: PT-00012\n"
                       "Tests: Complete Blood Count, Lipid Profile, ESR\n"
                       "Thank you for choosing Sunrise Diagnostics."));
}

TEST(NotificationMessages, RegistrationWithoutTestsSaysNotApplicable)
{
    // An empty test list is the edge case; the other arguments are minimal placeholders.
    const QString text = NotificationMessageBuilder::patientRegistration(
        QStringLiteral("Lab"), QStringLiteral("PT-00001"), QStringLiteral("A"), {});
    // The tests sit on the fourth line, index 3 after splitting on newlines, and an empty list
    // prints "N/A" there.
    EXPECT_EQ(text.split(QLatin1Char('\n')).at(3), QStringLiteral("Tests: N/A"));
    // The closing thanks is the last line, with no newline after it, even when the test list is
    // empty.
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
}

TEST(NotificationMessages, ReportReadyAsksThePatientToCollectIt)
{
    EXPECT_EQ(NotificationMessageBuilder::reportReady(
                  QStringLiteral("Sunrise Diagnostics"), QStringLiteral("PT-00012"), QStringLiteral("Asha Rao")),
        QStringLiteral("Hello Asha Rao,\n"
                       "Your laboratory report is ready.\n"
                       "Please visit Sunrise Diagnostics to collect your report.\n"
                       "Patient ID: PT-00012"));
}

TEST(NotificationMessages, StoredTexts)
{
    // Channel and type texts are lowercase snake case, unlike the capitalised status texts pinned
    // below.
    EXPECT_EQ(notificationChannelText(NotificationChannel::sms), QStringLiteral("sms"));
    EXPECT_EQ(notificationChannelText(NotificationChannel::whatsapp), QStringLiteral("whatsapp"));
    EXPECT_EQ(notificationTypeText(NotificationType::patientRegistration), QStringLiteral("patient_registration"));
    EXPECT_EQ(notificationTypeText(NotificationType::reportReady), QStringLiteral("report_ready"));
    EXPECT_EQ(notificationTypeText(NotificationType::whatsappReport), QStringLiteral("whatsapp_report"));

    // Every status converts to text and back to itself.
    for (const NotificationStatus status :
        {NotificationStatus::pending, NotificationStatus::sent, NotificationStatus::failed})
        EXPECT_EQ(notificationStatusFromText(notificationStatusText(status)), status);
    EXPECT_EQ(notificationStatusText(NotificationStatus::sent), QStringLiteral("Sent"));
    // Only the exact texts count; anything else reads as pending.
    for (const QString &other :
        {QStringLiteral("sent"), QStringLiteral("FAILED"), QStringLiteral("Delivered"), QString()})
        EXPECT_EQ(notificationStatusFromText(other), NotificationStatus::pending) << qPrintable(other);
}
