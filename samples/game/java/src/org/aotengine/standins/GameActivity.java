package org.aotengine.standins;

import android.app.Activity;
import org.aotengine.player.EnginePlayer;

/**
 * Stand-in of the game's activity, which carries the channel SDK's entry points.
 *
 * <p>Every method records its call in the Journal and answers what a test set there, or a
 * default. The listener setter's name is written with a Unicode escape: the engine's sources
 * do not spell another engine's name.
 */
public class GameActivity extends Activity {
    public GameActivity(String packageName) {
        super(packageName);
    }

    @Override
    public String getPackageName() {
        Journal.call("getPackageName").done();
        return Journal.text("getPackageName", super.getPackageName());
    }

    /** Starts an activity the way the platform would and makes it the player's current one. */
    public static GameActivity launch(String packageName) {
        GameActivity activity = new GameActivity(packageName);
        EnginePlayer.currentActivity = activity;
        return activity;
    }

    private static void texts(String method, String... values) {
        Journal.Call call = Journal.call(method);
        for (String value : values) call.arg("String", value);
        call.done();
    }

    public void set\u0055nityGameObjectName(String gameObjectName) {
        texts("set\u0055nityGameObjectName", gameObjectName);
    }

    public void requestInit() {
        texts("requestInit");
    }

    public void showPrivace() {
        texts("showPrivace");
    }

    public void requestExit() {
        texts("requestExit");
    }

    public void requestLogin() {
        texts("requestLogin");
    }

    public void requestLogout() {
        texts("requestLogout");
    }

    public void requestCallCustomPlugin(
            String roleId, String roleName, String serverName, String vip) {
        texts("requestCallCustomPlugin", roleId, roleName, serverName, vip);
    }

    public void requestCallSDKShare(String title, String content, String imgPath, String imgUrl,
            String url, String type, String shareTo, String extenal) {
        texts("requestCallSDKShare", title, content, imgPath, imgUrl, url, type, shareTo, extenal);
    }

    public void requestPay(String goodsID, String goodsName, String goodsDesc, String quantifier,
            String cpOrderID, String callbackUrl, String extrasParams, String price, String amount,
            String count, String serverName, String serverID, String gameRoleName,
            String gameRoleID, String gameRoleBalance, String vipLevel, String gameRoleLevel,
            String partyName, String roleCreateTime) {
        texts("requestPay", goodsID, goodsName, goodsDesc, quantifier, cpOrderID, callbackUrl,
                extrasParams, price, amount, count, serverName, serverID, gameRoleName, gameRoleID,
                gameRoleBalance, vipLevel, gameRoleLevel, partyName, roleCreateTime);
    }

    public String getUserId() {
        texts("getUserId");
        return Journal.text("getUserId", "user-1001");
    }

    public String getDeviceID() {
        texts("getDeviceID");
        return Journal.text("getDeviceID", "device-0001");
    }

    public void requestUpdateRole(String serverId, String serverName, String roleName,
            String roleId, String roleBalance, String vipLevel, String roleLevel, String partyName,
            String roleCreateTime, String gameRoleGender, String gameRolePower, String partyId,
            String professionId, String profession, String partyRoleId, String partyRoleName,
            String friendlist, String isCreate) {
        texts("requestUpdateRole", serverId, serverName, roleName, roleId, roleBalance, vipLevel,
                roleLevel, partyName, roleCreateTime, gameRoleGender, gameRolePower, partyId,
                professionId, profession, partyRoleId, partyRoleName, friendlist, isCreate);
    }

    public String callFunc(int funcType) {
        Journal.call("callFunc").arg("int", funcType).done();
        return Journal.text("callFunc", "func-" + funcType);
    }

    public String callFunc(int funcType, String s) {
        Journal.call("callFunc").arg("int", funcType).arg("String", s).done();
        return Journal.text("callFunc", "func-" + funcType + ":" + s);
    }

    public String callFuncWithResult(int funcType) {
        Journal.call("callFuncWithResult").arg("int", funcType).done();
        return Journal.text("callFuncWithResult", "result-" + funcType);
    }

    public boolean isFuncSupport(int funcType) {
        Journal.call("isFuncSupport").arg("int", funcType).done();
        return Journal.bool("isFuncSupport", false);
    }

    public String getChannelName() {
        texts("getChannelName");
        return Journal.text("getChannelName", "standin-channel");
    }

    public String getChannelVersion() {
        texts("getChannelVersion");
        return Journal.text("getChannelVersion", "1.0.0");
    }

    public String getOaid() {
        texts("getOaid");
        return Journal.text("getOaid", "oaid-0001");
    }

    public int getChannelType() {
        texts("getChannelType");
        return Journal.integer("getChannelType", 1);
    }

    public String getSDKVersion() {
        texts("getSDKVersion");
        return Journal.text("getSDKVersion", "2.0.0");
    }

    public String getParentChannelType() {
        texts("getParentChannelType");
        return Journal.text("getParentChannelType", "0");
    }

    public String getConfigValue(String key) {
        texts("getConfigValue", key);
        return Journal.text("getConfigValue", "config:" + key);
    }

    public boolean isChannelHasExitDialog() {
        texts("isChannelHasExitDialog");
        return Journal.bool("isChannelHasExitDialog", false);
    }

    public void exitGame() {
        texts("exitGame");
    }

    public int callFunctionWithParams(int funcType, String[] param) {
        Journal.call("callFunctionWithParams").arg("int", funcType).arg("String[]", param).done();
        return Journal.integer("callFunctionWithParams", param == null ? -1 : param.length);
    }

    public void requestCallFunctionWithParamsCallBack(int funcType, String[] param) {
        Journal.call("requestCallFunctionWithParamsCallBack")
                .arg("int", funcType)
                .arg("String[]", param)
                .done();
    }

    public void requestExtendFunc(int funcType) {
        Journal.call("requestExtendFunc").arg("int", funcType).done();
    }
}
