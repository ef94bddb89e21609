// The demo page: a form signed through the Tallowmark bridge, then verified
// and taken apart again by the same control.
import { connect } from "../tallowmark.js";

const $ = (id) => document.getElementById(id);

async function signAndVerify() {
  const control = await connect();
  try {
    await control.call("AddSourceField", `收款人：${$("payee").value}`);
    await control.call("AddSourceField", `金额：${$("amount").value}`);
    const signed = await control.call("SignSource", $("signer").value);
    if (signed.status !== 0) throw new Error(`SignSource failed with status ${signed.status}`);
    $("signature").textContent = signed.out;

    const verified = await control.call("VerifyToResult", signed.out);
    const lines = [`VerifyToResult: status ${verified.status}`];
    const labels = ["signer", "issuer", "valid from", "valid to", "serial"];
    for (const [i, label] of labels.entries()) {
      const item = await control.call("GetSignCertItem", i + 1);
      lines.push(`${label}: ${item.out}`);
    }
    for (;;) {
      const field = await control.call("TakeResultField");
      if (field.status !== 0 || field.out === null) break;
      lines.push(`field: ${field.out}`);
    }
    $("verification").textContent = lines.join("\n");
  } finally {
    control.close();
  }
}

$("order").addEventListener("submit", (event) => {
  event.preventDefault();
  $("verification").textContent = "(waiting for your answer in the Tallowmark dialog)";
  $("verification").classList.remove("error");
  signAndVerify().catch((error) => {
    $("verification").textContent = `${error.code ?? "error"}: ${error.message}`;
    $("verification").classList.add("error");
  });
});
