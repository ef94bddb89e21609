"""The Python module over the built library: calls, methods as attributes,
rejected calls, and boxes and dialogs answered by a Python callable."""

import base64
import json
import os
import subprocess
import sys

import pytest

import tallowmark


@pytest.fixture
def profile(tmp_path, monkeypatch):
    """A throwaway profile holding the test PKI; the subject of a signer."""
    monkeypatch.setenv("TALLOWMARK_HOME", str(tmp_path / "home"))
    monkeypatch.setenv("TALLOWMARK_SETTINGS", str(tmp_path / "none.reg"))
    monkeypatch.delenv("TALLOWMARK_UI", raising=False)
    monkeypatch.delenv("TALLOWMARK_UI_LOG", raising=False)
    made = subprocess.run([os.environ["TALLOWMARK_BINARY"], "demo-pki", "--json"],
                          check=True, capture_output=True, text=True)
    pki = json.loads(made.stdout)
    return next(m["subject"] for m in pki["certificates"] if m["name"] == "alice")


def test_call_and_attribute_methods_give_the_same_replies(profile):
    with tallowmark.Control() as control:
        assert control.call("Base64Encode", "abc") == (0, "YWJj\n")
        assert control.Base64Encode("abc") == (0, "YWJj\n")
        # Texts cross as code page 936 bytes.
        status, out = control.Base64Encode("你好")
        assert status == 0 and base64.b64decode(out) == "你好".encode("gbk")
        assert control.Base64Decode(out) == (0, "你好")
        assert control.SetMaxFileSize(100) == (0, None)
        assert control.GetMaxFileSize() == (0, 100)
        assert control.HasCertificate(profile) == (0, 1)
        assert control.HasCertificate("C=CN, O=Org, CN=Nobody") == (0, 0)
        assert control.GetSignerName() == (0, None)


def test_method_names_come_from_the_library_for_dir_and_completion():
    described = tallowmark.methods()
    names = [method["name"] for method in described]
    assert len(names) == 60 and [m["slot"] for m in described] == list(range(1, 61))
    with tallowmark.Control() as control:
        listed = dir(control)
        assert set(names) <= set(listed)
        assert "call" in listed and "close" in listed
    sign_data = described[30]
    assert sign_data["name"] == "SignData"
    assert [a["name"] for a in sign_data["arguments"]] == ["data", "dn"]
    assert sign_data["out"] == "string" and "consent" in sign_data["shows"]


def test_rejected_calls_raise_and_leave_the_control_usable(profile):
    control = tallowmark.Control()
    for method, args in [("NoSuchMethod", ()), ("Base64Encode", ()), ("Base64Encode", (1,)),
                         ("SetMaxFileSize", ("100",))]:
        with pytest.raises(tallowmark.CallRejected):
            control.call(method, *args)
    with pytest.raises(TypeError):
        control.Base64Encode(b"abc")
    assert control.Base64Encode("abc") == (0, "YWJj\n")
    control.close()
    with pytest.raises(ValueError):
        control.Base64Encode("abc")


def test_python_callable_answers_the_box_and_the_dialog(profile):
    requests = []

    def ui(request):
        requests.append(request)
        if request["kind"] == "box":
            return {"box": "yes"}
        if request["kind"] == "dialog":
            # The signer with the 1024-bit key, which the control's own reader reads back.
            return {"dialog": next(i for i, item in enumerate(request["items"]) if "Bob 1024" in item)}
        return None

    control = tallowmark.Control(ui=ui)
    control.SetSignText("我同意")
    control.EnableConfirm()
    assert control.ConfirmSignText() == (0, None)
    assert [r["kind"] for r in requests] == ["box", "dialog"]
    assert requests[0]["style"] == 0x24 and "answer" not in requests[0]
    assert "我同意" in requests[0]["text"]
    assert control.GetErrorCode() == (0, 0)
    status, signature = control.GetTextSignature()
    assert status == 0 and signature
    assert control.VerifyData(signature, "我同意") == (0, None)
    assert control.GetSignerName() == (0, "C=CN,O=Org,CN=Bob 1024")


def test_callable_answers_as_text_none_or_exception(profile):
    answers = iter(['{"box":"ok"}', None, RuntimeError("host failed")])
    seen = []

    def ui(request):
        seen.append(request)
        answer = next(answers)
        if isinstance(answer, Exception):
            raise answer
        return answer

    control = tallowmark.Control()
    control.set_ui(ui)
    control.SetDelimiter(";")
    for _ in range(3):
        assert control.SetSignerDN("a;b;c;d;e;f") == (0, None)
    assert [r["caption"] for r in seen] == ["DN设置失败"] * 3
    # Without the callable the defaults answer, unseen by Python.
    control.set_ui(None)
    assert control.SetSignerDN("a;b;c;d;e;f") == (0, None)
    assert len(seen) == 3


def test_library_is_the_file_the_environment_names(monkeypatch, tmp_path):
    assert tallowmark.library()._name == os.environ["TALLOWMARK_LIBRARY"]
    monkeypatch.setattr(tallowmark, "_library", None)
    monkeypatch.setenv("TALLOWMARK_LIBRARY", str(tmp_path / "missing.so"))
    with pytest.raises(tallowmark.TallowmarkError):
        tallowmark.Control()


# Signs with the library in a process of its own, then reports what is mapped.
_SIGN_AND_LOOK = """
import sys, tallowmark
status, _ = tallowmark.Control().SignData("signed text", sys.argv[1])
maps = open("/proc/self/maps").read()
print(status, "libtallowmark-secret.so" in maps, "libglib-2.0" in maps)
"""


def test_secret_service_module_is_loaded_only_with_a_session_bus(profile, tmp_path):
    """The library maps GLib only through the Secret Service module, found
    beside the library, and only in a process that has a session bus."""
    # No token module: the tokens' own modules may bring GLib with them.
    settings = tmp_path / "no-tokens.reg"
    settings.write_text('[settings]\n"pkcs11Module"=""\n')
    library = os.environ["TALLOWMARK_LIBRARY"]
    module_built = os.path.exists(os.path.join(os.path.dirname(library), "libtallowmark-secret.so"))
    cases = [("no bus", None, "0 False False")]
    if module_built:
        cases.append(("a bus nobody listens at", "unix:path=" + str(tmp_path / "no-bus"),
                      "0 True True"))
    for name, bus, expected in cases:
        env = dict(os.environ, TALLOWMARK_SETTINGS=str(settings))
        env.pop("XDG_RUNTIME_DIR", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus
        seen = subprocess.run([sys.executable, "-c", _SIGN_AND_LOOK, profile], env=env,
                              check=True, capture_output=True, text=True).stdout.strip()
        assert seen == expected, name
