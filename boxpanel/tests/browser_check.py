#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Drives boxpanel's pages in headless Chromium (WebDriver) against the
simulated box that the calling test set up, and saves a screenshot of each
page. Usage: browser_check.py URL SHOTS_DIR SIM_HANDSET SCENARIO

Prints one "ok <step>" line per step passed; the first failure raises, and
the exit status is then not 0. A line "skip: <reason>" with status 77 means
no browser could be started.
"""
import os
import subprocess
import sys
import time

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    print(f"skip: python3-selenium is missing ({e})")
    sys.exit(77)

URL, SHOTS, SIM_HANDSET, SCENARIO = sys.argv[1:5]
KST = "/tmp/kst.status"
MODEM = "/run/sbdmodem/status"


def publish(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


def kst(signal, status, error):
    return (f"Data=F1\nSignal={signal}\nStatus={status}\nError={error}\nCMS Error=\n"
            f"CMS Error Code=0\nSIM Error=\nCall Error=\nStatistics=[]\n")


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-first-run", "--user-data-dir=/tmp/boxpanel-browser-profile",
                 "--window-size=1280,900"):
        options.add_argument(flag)
    service = Service("/usr/bin/chromedriver", log_path=os.devnull)
    try:
        return webdriver.Chrome(service=service, options=options)
    except WebDriverException as e:
        print(f"skip: Chromium does not start: {e.msg}")
        sys.exit(77)


def wait(browser, condition, what, timeout=10):
    def holds(b):
        try:
            return condition(b)
        except WebDriverException:  # an element of the page before, or not there yet
            return False
    try:
        return WebDriverWait(browser, timeout, poll_frequency=0.02).until(holds)
    except WebDriverException:
        shot(browser, "failed")
        raise AssertionError(f"timed out: {what} (at {browser.current_url}; failed.png)")


def text(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def shot(browser, name):
    browser.save_screenshot(os.path.join(SHOTS, name + ".png"))


def ok(step):
    print("ok", step, flush=True)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    browser = start_browser()
    try:
        browser.set_page_load_timeout(20)
        browser.get(URL + "/")
        wait(browser, lambda b: b.current_url.endswith("/login.html"), "redirect to the login page")
        shot(browser, "login")
        browser.find_element(By.ID, "user").send_keys("alice")
        browser.find_element(By.ID, "password").send_keys("wrong")
        browser.find_element(By.ID, "submit").click()
        wait(browser, lambda b: text(b, "problem") != "", "the refusal of a wrong password")
        browser.find_element(By.ID, "password").clear()
        browser.find_element(By.ID, "password").send_keys("correct horse")
        browser.find_element(By.ID, "submit").click()
        wait(browser, lambda b: text(b, "user") == "alice", "the console after login")
        ok("login")

        # The overview shows the simulated state, then follows a change
        # without a reload: a marker set in the page survives.
        wait(browser, lambda b: text(b, "kst-status") == "Idle" and text(b, "led-name") == "on",
             "the simulated modem state")
        wait(browser, lambda b: text(b, "sbd-imei") == "300434060000010", "the transceiver's status")
        browser.execute_script("window.boxpanelMarker = 42;")
        started = time.monotonic()
        publish(KST, kst(4, "Voice", "OK"))
        wait(browser, lambda b: text(b, "kst-status") == "Voice" and text(b, "led-name") == "slow blink",
             "the overview following /tmp/kst.status", timeout=1)
        followed = time.monotonic() - started
        assert browser.execute_script("return window.boxpanelMarker") == 42, "the page was reloaded"
        shot(browser, "overview")
        ok(f"overview follows a status change in {followed * 1000:.0f} ms")

        # The link trace: a scenario played by sim-handset shows within a second.
        browser.find_element(By.CSS_SELECTOR, "nav a[data-page=trace]").click()
        started = time.monotonic()
        subprocess.run([SIM_HANDSET, SCENARIO], check=True, timeout=20)
        wait(browser, lambda b: "IP_CALL_STATUS_IND" in text(b, "trace-lines"), "the scenario in the trace",
             timeout=1 + (time.monotonic() - started))
        ok("trace shows the scenario")
        browser.find_element(By.ID, "filter").send_keys("FULLY ACTIVE")
        wait(browser, lambda b: all("FULLY ACTIVE" in line for line in text(b, "trace-lines").splitlines())
             and text(b, "trace-lines") != "", "the filter")
        browser.find_element(By.ID, "pause").click()
        paused = text(browser, "trace-lines")
        subprocess.run([SIM_HANDSET, SCENARIO], check=True, timeout=20)
        time.sleep(0.3)  # a paused page must not change: nothing to wait for
        assert text(browser, "trace-lines") == paused, "the paused trace changed"
        browser.find_element(By.ID, "pause").click()
        wait(browser, lambda b: text(b, "trace-lines") != paused, "the trace after resuming")
        shot(browser, "trace")
        ok("trace filter and pause")

        # A message sent from the page lands in the outbox.
        browser.find_element(By.CSS_SELECTOR, "nav a[data-page=messages]").click()
        browser.find_element(By.ID, "send-text").send_keys("hello from the page")
        browser.find_element(By.ID, "send-button").click()
        wait(browser, lambda b: text(b, "send-result").startswith("Queued as "), "the send result")
        name = text(browser, "send-result").split()[2]
        wait(browser, lambda b: name in text(b, "sent"), "the message among those sent")
        shot(browser, "messages")
        print("sent", name, flush=True)
        ok("message sent")
        wait(browser, lambda b: "hello from the page" in text(b, "mt"),
             "the message looped back as MT", timeout=20)
        ok("MT shown")

        # The history charts draw what was kept.
        browser.find_element(By.CSS_SELECTOR, "nav a[data-page=history]").click()
        wait(browser, lambda b: b.find_elements(By.CSS_SELECTOR, "#chart-signal path.series"),
             "the signal chart")
        wait(browser, lambda b: b.find_elements(By.CSS_SELECTOR, "#chart-sessions line.failed"),
             "a failed session in the sessions chart")
        shot(browser, "history")
        ok("history charts")

        # The tty locks the calling test made: a live owner and a gone one.
        browser.find_element(By.CSS_SELECTOR, "nav a[data-page=locks]").click()
        wait(browser, lambda b: "live" in text(b, "lock-list") and "stale" in text(b, "lock-list"), "the locks")
        shot(browser, "locks")
        ok("locks")

        # Phone width: nothing wider than the screen.
        browser.set_window_size(390, 844)
        for page in ("overview", "trace", "messages", "history", "locks"):
            browser.find_element(By.CSS_SELECTOR, f"nav a[data-page={page}]").click()
            wait(browser, lambda b: b.find_element(By.ID, page).is_displayed(), f"the {page} page")
            width = browser.execute_script("return document.documentElement.scrollWidth")
            view = browser.execute_script("return window.innerWidth")
            assert width <= view, f"{page} is {width} px wide on a {view} px screen"
            shot(browser, "phone-" + page)
        ok("phone width")
    finally:
        browser.quit()


if __name__ == "__main__":
    main()
