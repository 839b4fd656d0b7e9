package com.sum.qelvor.domain;

import org.aotengine.standins.Journal;

/** Stand-in of the platform SDK's pay information; each setter is recorded in the Journal. */
public final class PayInfor {
    private String amount;
    private int count;
    private double price;
    private String cpOrderID;
    private String extrasParams;
    private String gameRoleBalance;
    private String goodsdesc;
    private String goodsID;
    private String goodsName;
    private String partyName;
    private String roleId;
    private String roleName;
    private String serverId;
    private String serverName;
    private String userLevel;
    private String vipLevel;
    private String sign;

    public void setAmount(String amount) {
        Journal.call("setAmount").arg("String", amount).done();
        this.amount = amount;
    }

    public void setCount(int count) {
        Journal.call("setCount").arg("int", count).done();
        this.count = count;
    }

    public void setPrice(double price) {
        Journal.call("setPrice").arg("double", price).done();
        this.price = price;
    }

    public void setCpOrderID(String cpOrderID) {
        Journal.call("setCpOrderID").arg("String", cpOrderID).done();
        this.cpOrderID = cpOrderID;
    }

    public void setExtrasParams(String extrasParams) {
        Journal.call("setExtrasParams").arg("String", extrasParams).done();
        this.extrasParams = extrasParams;
    }

    public void setGameRoleBalance(String gameRoleBalance) {
        Journal.call("setGameRoleBalance").arg("String", gameRoleBalance).done();
        this.gameRoleBalance = gameRoleBalance;
    }

    public void setGoodsdesc(String goodsdesc) {
        Journal.call("setGoodsdesc").arg("String", goodsdesc).done();
        this.goodsdesc = goodsdesc;
    }

    public void setGoodsID(String goodsID) {
        Journal.call("setGoodsID").arg("String", goodsID).done();
        this.goodsID = goodsID;
    }

    public void setGoodsName(String goodsName) {
        Journal.call("setGoodsName").arg("String", goodsName).done();
        this.goodsName = goodsName;
    }

    public void setPartyName(String partyName) {
        Journal.call("setPartyName").arg("String", partyName).done();
        this.partyName = partyName;
    }

    public void setRoleId(String roleId) {
        Journal.call("setRoleId").arg("String", roleId).done();
        this.roleId = roleId;
    }

    public void setRoleName(String roleName) {
        Journal.call("setRoleName").arg("String", roleName).done();
        this.roleName = roleName;
    }

    public void setServerId(String serverId) {
        Journal.call("setServerId").arg("String", serverId).done();
        this.serverId = serverId;
    }

    public void setServerName(String serverName) {
        Journal.call("setServerName").arg("String", serverName).done();
        this.serverName = serverName;
    }

    public void setUserLevel(String userLevel) {
        Journal.call("setUserLevel").arg("String", userLevel).done();
        this.userLevel = userLevel;
    }

    public void setVipLevel(String vipLevel) {
        Journal.call("setVipLevel").arg("String", vipLevel).done();
        this.vipLevel = vipLevel;
    }

    public void setSign(String sign) {
        Journal.call("setSign").arg("String", sign).done();
        this.sign = sign;
    }

    public String getAmount() {
        return amount;
    }

    public int getCount() {
        return count;
    }

    public double getPrice() {
        return price;
    }

    public String getCpOrderID() {
        return cpOrderID;
    }

    public String getExtrasParams() {
        return extrasParams;
    }

    public String getGameRoleBalance() {
        return gameRoleBalance;
    }

    public String getGoodsdesc() {
        return goodsdesc;
    }

    public String getGoodsID() {
        return goodsID;
    }

    public String getGoodsName() {
        return goodsName;
    }

    public String getPartyName() {
        return partyName;
    }

    public String getRoleId() {
        return roleId;
    }

    public String getRoleName() {
        return roleName;
    }

    public String getServerId() {
        return serverId;
    }

    public String getServerName() {
        return serverName;
    }

    public String getUserLevel() {
        return userLevel;
    }

    public String getVipLevel() {
        return vipLevel;
    }

    public String getSign() {
        return sign;
    }

    @Override
    public String toString() {
        return "PayInfor{" + "amount=" + amount + ", "
                + "count=" + count + ", "
                + "price=" + price + ", "
                + "cpOrderID=" + cpOrderID + ", "
                + "extrasParams=" + extrasParams + ", "
                + "gameRoleBalance=" + gameRoleBalance + ", "
                + "goodsdesc=" + goodsdesc + ", "
                + "goodsID=" + goodsID + ", "
                + "goodsName=" + goodsName + ", "
                + "partyName=" + partyName + ", "
                + "roleId=" + roleId + ", "
                + "roleName=" + roleName + ", "
                + "serverId=" + serverId + ", "
                + "serverName=" + serverName + ", "
                + "userLevel=" + userLevel + ", "
                + "vipLevel=" + vipLevel + ", "
                + "sign=" + sign
                + "}";
    }
}
